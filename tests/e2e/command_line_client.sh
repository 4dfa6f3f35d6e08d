#!/usr/bin/env bash
# The command-line client of both programs (and the desktop front end's start) against a
# scripted command server on the real socket path. Runs with a private /tmp
# (in_private_tmp.sh), so it never meets a real instance on this machine.
#   command_line_client.sh <rmxumanager-headless> <rmxumanager> <scripted_command_server>
set -uo pipefail
. "$(dirname "$0")/common.sh"
[ -n "${RMXU_PRIVATE_TMP:-}" ] || { echo "skipped: run through tests/support/in_private_tmp.sh" >&2; exit 77; }
headless=$1 desktop=$2 server=$3
work=$(mktemp -d)
server_pid=

stop_server() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null; server_pid=; }
start_server() {  # start_server <script text> [setpriv options...]
  stop_server
  rm -f /tmp/rmxu_ipc/socket
  printf '%b' "$1" >"$work/script"
  : >"$work/record"
  chmod 666 "$work/record"
  shift
  ${1:+setpriv "$@"} "$server" "$work/script" "$work/record" &
  server_pid=$!
  wait_for 60 test -S /tmp/rmxu_ipc/socket || fail "the scripted server did not start"
}
expect() {  # expect <name> <status> <stdout> <command...>
  local name=$1 status=$2 want=$3
  shift 3
  local got
  got=$("$@" 2>/dev/null)
  local code=$?
  [ "$code" = "$status" ] || fail "$name: exit status $code, wanted $status"
  [ "$got" = "$want" ] || fail "$name: printed [$got], wanted [$want]"
}
# no_answer <name> <error start> <command...>: the client got no answer: status 2, nothing
# on standard output, the reason as the last line on standard error.
no_answer() {
  local name=$1 want=$2
  shift 2
  local got code reason
  got=$("$@" 2>"$work/client.err")
  code=$?
  reason=$(tail -n 1 "$work/client.err")
  [ "$code" = 2 ] && [ -z "$got" ] && [[ "$reason" == "$want"* ]] ||
    fail "$name: exit status $code, printed [$got], on standard error [$(cat "$work/client.err")]; wanted 2 [] [$want...]"
}
trap 'stop_server; rm -rf "$work"' EXIT
chmod 755 "$work"

# No instance: the connect error, status 2.
no_answer "no instance" "IPC client AF_UNIX connect error " "$headless" -t LIST

start_server 'LIST\tOK \xc3\xbcnic\xc3\xb6de \xe2\x9c\x93\\nsecond line\nFAIL\tFAILED\nBAD\tERROR: Invalid access for action\nCONNECT DEVICE,hub.101\tOK\nKNOWN HUB LIST\t\nSTALL\t<hold>\n'
expect "answer" 0 $'OK \xc3\xbcnic\xc3\xb6de \xe2\x9c\x93\nsecond line' "$headless" -t LIST
expect "failed" 1 "FAILED" "$headless" -t FAIL
expect "error" 2 "ERROR: Invalid access for action" "$headless" --control BAD
expect "positional words" 0 "OK" "$headless" CONNECT "DEVICE,hub.101"
grep -qx "CONNECT DEVICE,hub.101" "$work/record" || fail "positional words were not joined by one blank"
expect "desktop console word" 0 $'OK \xc3\xbcnic\xc3\xb6de \xe2\x9c\x93\nsecond line' "$desktop" -t LIST
# The empty answer is the close with no byte, as a script reading the socket sees it; the
# client prints it as one empty line. Its question whether the server still listens sends
# nothing, so it is no request.
: >"$work/record"
raw=$(python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(20)
s.connect("/tmp/rmxu_ipc/socket")
s.sendall(b"KNOWN HUB LIST\x04")
data = b""
while True:
    piece = s.recv(4096)
    if not piece:
        break
    data += piece
sys.stdout.write(data.hex())
')
[ $? = 0 ] && [ -z "$raw" ] || fail "empty answer, raw: bytes [$raw]"
"$headless" -t "KNOWN HUB LIST" >"$work/empty.out" 2>"$work/client.err"
code=$?
[ "$code" = 0 ] && [ "$(od -An -c "$work/empty.out" | tr -d ' ')" = '\n' ] ||
  fail "empty answer: status $code, printed [$(od -An -c "$work/empty.out")], error [$(cat "$work/client.err")]"
[ "$(cat "$work/record")" = $'KNOWN HUB LIST\nKNOWN HUB LIST' ] || fail "empty answer: requests [$(cat "$work/record")]"

# A person who gives up ends the client at once, at any moment of its start and however long
# the engine stays stopped: never status 0 and nothing on standard output (none of the
# engine's words); once the client waits for the answer, status 2 with the reason on
# standard error. With job control, as a terminal gives, a background job keeps SIGINT's
# default action until the program takes it over; without, the job would start with SIGINT
# ignored, and one sent before the program takes it over would be lost.
set -m
# waiting_client <pid>: the client has its connection to the socket.
waiting_client() { [ -n "$(find "/proc/$1/fd" -lname 'socket:*' 2>/dev/null)" ]; }
# runs <pid> <name>: the process runs the program of that name (as /proc shows it, cut to 15
# characters), no longer the shell that forked it (and had its signal handlers until the
# program started), or it has ended.
runs() {
  local name
  { read -r name <"/proc/$1/comm"; } 2>/dev/null && [ "$name" = "$2" ] || ! kill -0 "$1" 2>/dev/null
}
# catches_sigterm <pid>: the program has taken SIGTERM over, early in its start (before it
# has read its command line), or it has ended.
catches_sigterm() {
  local key value
  while IFS=$': \t' read -r key value; do
    [ "$key" = SigCgt ] && (( 0x$value & 0x4000 )) && return
  done 2>/dev/null <"/proc/$1/status"
  ! kill -0 "$1" 2>/dev/null
}
# spin_until <seconds> <command...>: as wait_for, without a pause between tries (nor a fork
# in the ones above), so that a moment a few milliseconds long is met.
spin_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do [ "$SECONDS" -lt "$deadline" ] || return 1; done
}
# give_up <engine> <program> <signal> <moment>: the client of that engine (stopped or gone)
# gets the signal at that moment of its start: a pause in seconds once the program runs,
# "caught" (as soon as it has taken the signals over) or "waiting" (once it waits for the
# answer).
give_up() {
  local name="$1 engine, $(basename "$2") SIG$3 at $4" program=$2 signal=$3 moment=$4
  local short
  short=$(basename "$program")
  short=${short:0:15}
  "$program" -t LIST >"$work/given_up.out" 2>"$work/given_up.err" &
  local client=$! code
  spin_until 60 runs "$client" "$short" || fail "$name: the client never started"
  case $moment in
    caught) spin_until 60 catches_sigterm "$client" || fail "$name: the client never took SIGTERM over" ;;
    waiting) wait_for 60 waiting_client "$client" || fail "$name: the client never connected" ;;
    *) sleep "$moment" ;;
  esac
  kill -"$signal" "$client" 2>/dev/null
  if ! wait_for 30 eval '! kill -0 '"$client"' 2>/dev/null'; then
    fail "$name: the client still waits"
    kill -KILL "$client"
    wait "$client"
    return
  fi
  wait "$client"
  code=$?
  [ "$code" != 0 ] && [ ! -s "$work/given_up.out" ] ||
    fail "$name: status $code, printed [$(cat "$work/given_up.out")]"
  if [ "$moment" = waiting ]; then
    [ "$code" = 2 ] && grep -q "^IPC client: .* (signal [0-9]*) received, stopped waiting for the answer$" "$work/given_up.err" ||
      fail "$name: status $code, on standard error [$(cat "$work/given_up.err")]"
  fi
}
kill -STOP "$server_pid"
# The desktop program starts the same way, only later (it loads more libraries).
for signal in INT TERM; do
  for moment in 0 0.03 0.3 caught caught waiting; do give_up stopped "$headless" "$signal" "$moment"; done
  for moment in 0.1 caught waiting; do give_up stopped "$desktop" "$signal" "$moment"; done
done
# A killed engine leaves its socket file, where nothing listens.
kill -KILL "$server_pid"
wait "$server_pid" 2>/dev/null
server_pid=
[ -S /tmp/rmxu_ipc/socket ] || fail "the killed engine's socket file went"
for signal in INT TERM; do
  for moment in 0 caught; do give_up gone "$headless" "$signal" "$moment"; done
done
set +m

# An engine killed after it read the request, before it answered, gave no answer: the
# client finds nothing listening on its socket (the file stays, the connect is refused).
# killed_mid_request <name> <command...>: runs the command, kills the engine once it has the
# request, and leaves the command's exit status in $code.
killed_mid_request() {
  local name=$1
  shift
  start_server 'STALL\t<hold>\n'
  "$@" >"$work/killed.out" 2>"$work/client.err" &
  local client=$!
  wait_for 60 grep -qx STALL "$work/record" || fail "$name: the request never came"
  kill -KILL "$server_pid"
  wait "$server_pid" 2>/dev/null
  server_pid=
  [ -S /tmp/rmxu_ipc/socket ] || fail "$name: the killed engine's socket file went"
  wait "$client"
  code=$?
}
reason="IPC client AF_UNIX read error: the server closed the connection without an answer"
killed_mid_request "killed engine" "$headless" -t STALL
[ "$code" = 2 ] && [ ! -s "$work/killed.out" ] && [ "$(tail -n 1 "$work/client.err")" = "$reason" ] ||
  fail "killed engine: status $code, printed [$(cat "$work/killed.out")], on standard error [$(cat "$work/client.err")]"
# With "-r" the reason goes into the file.
rm -f "$work/reason.txt"
killed_mid_request "killed engine -r" "$headless" -t STALL -r "$work/reason.txt"
[ "$code" = 2 ] && [ ! -s "$work/killed.out" ] && [ "$(cat "$work/reason.txt" 2>/dev/null)" = "$reason" ] ||
  fail "killed engine -r: status $code, file [$(cat "$work/reason.txt" 2>/dev/null)]"

start_server 'FAIL\tFAILED\n'

# The redirect replaces the file's content and prints nothing.
echo "old content" >"$work/answer.txt"
expect "redirect" 1 "" "$headless" -t FAIL -r "$work/answer.txt"
[ "$(cat "$work/answer.txt")" = "FAILED" ] || fail "redirect: file holds [$(cat "$work/answer.txt")]"

# An answer file that takes nothing (a device that is always full, a full file system) costs
# the answer nothing: it goes to the log, which on the client road is standard error, the
# status still follows it, and the client ends normally.
start_server 'VERSION\t3.1.39.4\nFOO\tERROR: Unknown IPC request\n'
# to_log <name> <status> <answer> <command...>: nothing on standard output, the answer as the
# last line on standard error (after the log's time stamp).
to_log() {
  local name=$1 status=$2 want=$3
  shift 3
  local got code
  got=$("$@" 2>"$work/client.err")
  code=$?
  [ "$code" = "$status" ] && [ -z "$got" ] && [[ "$(tail -n 1 "$work/client.err")" == *": $want" ]] ||
    fail "$name: exit status $code, printed [$got], on standard error [$(cat "$work/client.err")]; wanted $status [] [...: $want]"
}
to_log "VERSION -r /dev/full" 0 "3.1.39.4" "$headless" -t VERSION -r /dev/full
to_log "FOO -r /dev/full" 2 "ERROR: Unknown IPC request" "$headless" -t FOO -r /dev/full
# A small file system of its own, filled first, seen by the client alone.
mkdir "$work/full"
to_log "VERSION -r on a full file system" 0 "3.1.39.4" unshare -m --propagation private bash -c '
  mount -t tmpfs -o size=64k tmpfs "$1" || exit 99
  head -c 1M /dev/zero >"$1/filler" 2>/dev/null
  shift
  "$@"' bash "$work/full" "$headless" -t VERSION -r "$work/full/answer.txt"

# "SUPPORT FILE" carries this machine's description instead of what was typed.
"$headless" -t "SUPPORT FILE,/etc/passwd" >/dev/null
grep -q "^SUPPORT FILE,Os: " "$work/record" || fail "support file request: $(tail -1 "$work/record")"
grep -q "etc/passwd" "$work/record" && fail "support file request kept the typed path"

# A server of another user is not trusted by an ordinary caller, nor by root unless that
# user ran it through sudo.
start_server 'LIST\tOK from a stranger\n' --reuid=65534 --regid=65534 --clear-groups
stranger="IPC client: the command socket belongs to another user"
no_answer "stranger, ordinary caller" "$stranger" setpriv --reuid=65533 --regid=65533 --clear-groups "$headless" -t LIST
no_answer "stranger, root" "$stranger" env -u SUDO_UID "$headless" -t LIST
no_answer "stranger, root through sudo by another" "$stranger" env SUDO_UID=65533 "$headless" -t LIST
expect "stranger, root through sudo by that user" 0 "OK from a stranger" env SUDO_UID=65534 "$headless" -t LIST
# The clients that refused it closed the connection before sending a byte.
[ "$(grep . "$work/record")" = LIST ] || fail "stranger: it was sent [$(cat "$work/record")]"

# An instance that takes the start-up probe but gives no whole answer (none within the
# probe's limit, or one over 1 MiB) or none that is UTF-8 runs but is stuck: the start says
# so, ends with status 1 and starts no engine. Each start asks once (the desktop program's,
# which also shows a box, in desktop_start_refusals.sh). The starts run side by side: each
# waits out the probe's limit on its own.
silent="Remoxa Manager is running but does not answer; try again later."
for answer in '<fill 1100000>' '<hold>' 'TRUE \xf4\x90\x80\x80'; do
  start_server "IS SERVICE\t$answer\n"
  rm -f "$work/silent.txt"
  expect "headless, answer $answer" 1 "$silent" "$headless" >"$work/start.plain" &
  starts=($!)
  {
    expect "headless -r, answer $answer" 1 "" "$headless" -r "$work/silent.txt"
    [ "$(cat "$work/silent.txt" 2>/dev/null)" = "$silent" ] || fail "headless -r, answer $answer: file [$(cat "$work/silent.txt" 2>/dev/null)]"
  } >"$work/start.redirected" &
  starts+=($!)
  wait "${starts[@]}"
  while read -r line; do fail "${line#FAIL: }"; done < <(cat "$work"/start.*)
  rm -f "$work"/start.*
  [ "$(sort -u "$work/record")" = "IS SERVICE" ] && [ "$(wc -l <"$work/record")" = "${#starts[@]}" ] ||
    fail "answer $answer: requests [$(cat "$work/record")]"
  [ ! -e /tmp/rmxu_ipc/socket.lock ] || fail "answer $answer: an engine took its lock"
done

# Without arguments, the desktop program becomes the front end of a service that says TRUE.
if command -v xvfb-run >/dev/null; then
  start_server 'IS SERVICE\tTRUE\nVERSION\t3.1.39.4\nGET FULL STATE\t<state/>\n*\t0\n'
  "$on_virtual_display" "$desktop" >/dev/null 2>&1 &
  desktop_pid=$!
  wait_for 120 grep -q "QualifyByInterface" "$work/record" || fail "front end: no handshake"
  # Its poll starts only once its start is over: a signal while the start still reads its
  # settings ends it as given up, with status 1.
  wait_for 120 grep -qx "GET FULL STATE" "$work/record" || fail "front end: no poll: [$(cat "$work/record")]"
  # Tests that run beside this one start the same program: only this runner's child is ended.
  front_end=$(child_running "$desktop_pid" "$desktop")
  if [ -n "$front_end" ]; then
    kill -TERM "$front_end"
    wait "$desktop_pid" || fail "the front end did not end cleanly on SIGTERM"
  else
    fail "front end: the program is not xvfb-run's child"
    kill "$desktop_pid"
  fi
  want=$'IS SERVICE\nIS SERVICE\nVERSION\nCONFIG_READ_STRING,/General/Language,EN-US\nCONFIG_READ_BOOL,/General/QualifyByName,0\nCONFIG_READ_BOOL,/General/QualifyByInterface,0'
  # Its first requests; the window's and the poll's follow.
  [ "$(head -n 6 "$work/record")" = "$want" ] || fail "front end requests: [$(cat "$work/record")]"
else
  fail "xvfb-run is missing"
fi

stop_server
if [ "$failures" = 0 ]; then echo "command-line client: all checks passed"; exit 0; fi
exit 1
