#!/usr/bin/env bash
# Who may ask the headless engine what, through its command socket: the daemon run as root
# and as two ordinary users (numeric ids without an account), each asked by the command-line
# client as itself, as root (which believes another user's engine only when that user ran it
# through sudo) and as the other user, and over a bare socket that skips the client's own
# check of the socket's owner. Whose engine holds the place: an orderly end removes the lock
# file, so that engines of different users follow one another; a crashed engine's file keeps
# other ordinary users out, naming its owner; another user that holds the lock and serves
# the socket is refused by root's start and root's client, and root takes the place once
# that user lets go. A socket directory that another user owns, or a symbolic link in its
# place, keeps an ordinary user's engine from starting with the reason printed, and is taken
# over by root's without following the link. STOP amid a burst of clients leaves none
# hanging, and HELP prints the texts of the golden files. Runs in private namespaces whose
# first process reports how each process ended (in_private_sysfs.sh --init).
#   command_access.sh <rmxumanager-headless> <vhcisim>
set -uo pipefail
. "$(dirname "$0")/common.sh"
skip_outside_private_namespaces
# The system's python (scripts/setup installs it) talks over a bare socket: one kept in
# root's home cannot be run by the other users.
[ -x /usr/bin/python3 ] || { echo "skipped: no /usr/bin/python3 to talk over a bare socket" >&2; exit 77; }
command -v setpriv >/dev/null || { echo "skipped: no setpriv to run as another user" >&2; exit 77; }
headless=$(readlink -f "$1") vhcisim=$2
golden=$(cd "$(dirname "$0")/../engine/golden" && pwd)
work=$(mktemp -d)
standin_pid= impostor_pid=
directory=/tmp/rmxu_ipc
alice=61001 bob=61002
version=3.1.39.4
denied="ERROR: Invalid access for action"
stranger="IPC client: the command socket belongs to another user"
# Root's client believes the user named here; each case that wants one says so.
unset SUDO_UID
engines() { running "$headless"; }  # the ids of the running headless programs, one a line
no_engine() { [ -z "$(engines)" ]; }
cleanup() {
  for pid in $(engines); do kill -KILL "$pid"; done
  [ -n "$impostor_pid" ] && kill "$impostor_pid" 2>/dev/null && wait "$impostor_pid" 2>/dev/null
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# as <root|uid> <command...>: runs the command as that user, with a home of its own.
as() {
  local who=$1
  shift
  if [ "$who" = root ]; then
    HOME=$work/home.root "$@"
  else
    setpriv --reuid="$who" --regid="$who" --clear-groups env HOME="$work/home.$who" "$@"
  fi
}
for who in root "$alice" "$bob"; do
  mkdir -m 0700 "$work/home.$who" && { [ "$who" = root ] || chown "$who:$who" "$work/home.$who"; }
done
chmod 0755 "$work"
as "$alice" test -x "$headless" || { echo "skipped: user $alice cannot run $headless" >&2; exit 77; }
# Programs built with AddressSanitizer write their reports here: the daemon's own standard
# error is /dev/null.
mkdir -m 1777 "$work/sanitizer"
case "${ASAN_OPTIONS:-}" in
  *log_path=*) ;;
  *) export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}log_path=$work/sanitizer/report" ;;
esac

# start <who> <name>: starts a daemon as that user; sets status, printed (standard output)
# and reason (standard error); engine holds the daemon's id once it runs.
start() {
  as "$1" "$headless" -e -l "$work/home.$1/log.txt" >"$work/start.out" 2>"$work/start.err"
  status=$?
  printed=$(cat "$work/start.out") reason=$(cat "$work/start.err")
  engine=$(engines)
}
started() {  # started <who> <name>: the start succeeded and one daemon of that user runs
  start "$1" "$2"
  [ "$status" = 0 ] && [ -z "$printed$reason" ] ||
    fail "$2: start as $1 ended with status $status, printed [$printed], on standard error [$reason]"
  [ -n "$engine" ] && [ "$(wc -l <<<"$engine")" = 1 ] || { fail "$2: engines [$engine]"; return 1; }
  local owner
  owner=$(awk '/^Uid:/ {print $2}' "/proc/$engine/status")
  [ "$owner" = "$([ "$1" = root ] && echo 0 || echo "$1")" ] || fail "$2: the engine runs as $owner"
}
# stopped <who> <name>: STOP from the engine's own user ends it in order; the socket and
# the lock file go.
stopped() {
  expect "$1" STOP 0 OK
  wait_for 60 reaped "$engine" || { fail "$2: the engine did not end"; return; }
  [ "$(end_of "$engine")" = "exited 0" ] || fail "$2: the engine $(end_of "$engine")"
  [ ! -e "$directory/socket" ] || fail "$2: the socket is still there"
  [ ! -e "$directory/socket.lock" ] || fail "$2: the lock file stayed"
}
# refused_start <who> <name> <reason>: the start fails and prints why, last on standard error
# (its probe may first log that it ignored another user's socket).
refused_start() {
  start "$1" "$2"
  [ "$status" = 1 ] && [ -z "$printed" ] && [ "${reason##*$'\n'}" = "$3" ] ||
    fail "$2: start as $1 ended with status $status, printed [$printed], on standard error [$reason]"
  wait_for 60 no_engine || fail "$2: engines left [$(engines)]"
}
# expect <who> <request> <status> <answer>: the client asked by that user prints the answer
# and ends with the status.
expect() {
  local out status
  out=$(as "$1" timeout 60 "$headless" -t "$2" 2>"$work/client.err")
  status=$?
  [ "$status" = "$3" ] && [ "$out" = "$4" ] ||
    fail "$1 asks [$2]: status $status, printed [$out] (error [$(cat "$work/client.err")]), not $3 [$4]"
}
# refused_client <who> <request>: the client asked by that user refuses the socket: status
# 2, nothing printed, the reason last on standard error.
refused_client() {
  local out status
  out=$(as "$1" timeout 60 "$headless" -t "$2" 2>"$work/client.err")
  status=$?
  [ "$status" = 2 ] && [ -z "$out" ] && [ "$(tail -n 1 "$work/client.err")" = "$stranger" ] ||
    fail "$1 asks [$2]: status $status, printed [$out] (error [$(cat "$work/client.err")]), not refused"
}
lock_file() { stat -c '%u %a' "$directory/socket.lock" 2>&1; }
# raw <who> <request>: the answer over a bare socket, which trusts any server.
raw() {
  as "$1" timeout 60 /usr/bin/python3 -c '
import socket, sys
with socket.socket(socket.AF_UNIX) as s:
    s.connect(sys.argv[1])
    s.sendall(sys.argv[2].encode() + b"\x04")
    answer = b""
    while chunk := s.recv(4096):
        answer += chunk
sys.stdout.buffer.write(answer)' "$directory/socket" "$2"
}
expect_raw() {  # expect_raw <who> <request> <answer>
  local out
  out=$(raw "$1" "$2")
  [ "$out" = "$3" ] || fail "$1 asks [$2] over a bare socket: [$out], not [$3]"
}
# own_user <who>: what an engine answers its own user.
own_user() {
  expect "$1" VERSION 0 "$version"
  expect "$1" SHOW 2 "ERROR: No window"
}

"$vhcisim" --control "$work/vhci.sock" >/dev/null &
standin_pid=$!
wait_for 60 test -e /sys/devices/platform/vhci_hcd.0/attach || fail "the stand-in did not mount"

# Root's engine: root has every word; another user only learns that it runs.
if started root "root's engine"; then
  own_user root
  expect root "IS SERVICE" 0 TRUE
  expect "$alice" "IS SERVICE" 0 TRUE,NOAUTH
  for request in VERSION SHOW HELP STOP; do expect "$alice" "$request" 2 "$denied"; done
  # The client prints the answer with a line feed added when it has none: the help texts
  # end with one already, so the output is the file itself; "-r" writes the file plus one.
  # A locale that cannot encode "®" gets the UTF-8 bytes all the same.
  for help in "HELP help_headless.txt" "HELP EXAMPLES help_examples.txt"; do
    request=${help% *} file=$golden/${help##* }
    for locale in C.UTF-8 C; do
      LC_ALL=$locale as root "$headless" -t "$request" >"$work/help.out" 2>&1 ||
        fail "$request in $locale: status $?"
      cmp -s "$work/help.out" "$file" ||
        fail "$request in $locale differs from $file: $(diff "$file" "$work/help.out")"
    done
    as root "$headless" -t "$request" -r "$work/help.file" || fail "$request -r: status $?"
    cmp -s "$work/help.file" <(cat "$file"; echo) || fail "$request -r differs from $file"
  done
  [ "$(stat -c '%u %a' "$directory")" = "0 1777" ] || fail "root's directory: $(stat -c '%u %a' "$directory")"
  [ "$(lock_file)" = "0 600" ] || fail "root's engine: the lock file [$(lock_file)]"
  stopped root "root's engine"
fi

# An ordinary user's engine, in the directory root's engine left: root's client refuses it
# unless that user ran it through sudo, and then may ask what it serves but not command it;
# the other user's client refuses the socket itself, and over a bare socket that user gets
# only what anyone gets.
if started "$alice" "alice's engine"; then
  own_user "$alice"
  [ "$(lock_file)" = "$alice 600" ] || fail "alice's engine: the lock file [$(lock_file)]"
  expect "$alice" "IS SERVICE" 0 TRUE
  refused_client root VERSION
  SUDO_UID=$bob refused_client root VERSION
  SUDO_UID=$alice expect root VERSION 0 "$version"
  SUDO_UID=$alice expect root SHOW 2 "$denied"
  refused_client "$bob" VERSION
  expect_raw "$bob" "IS SERVICE" TRUE,NOAUTH
  for request in VERSION SHOW HELP STOP "NO SUCH WORD"; do expect_raw "$bob" "$request" "$denied"; done
  [ "$(engines)" = "$engine" ] || fail "alice's engine: ended by another user's STOP"
  stopped "$alice" "alice's engine"
fi

# An engine that crashed leaves its lock file: another ordinary user's start is refused and
# names its owner; the file's own user takes the place again.
if started "$alice" "alice's engine that crashes"; then
  kill -KILL "$engine"
  wait_for 60 reaped "$engine" || fail "crash: the engine did not end"
  [ "$(lock_file)" = "$alice 600" ] || fail "crash: the lock file [$(lock_file)]"
  refused_start "$bob" "a crashed engine's place" \
    "Refusing $directory/socket.lock: it belongs to user $alice"
  if started "$alice" "alice's engine after its crash"; then
    own_user "$alice"
    stopped "$alice" "alice's engine after its crash"
  fi
fi

# Another user holds the lock and serves the socket, as an impostor would: root's start
# names that user and ends with status 1, root's client sends it nothing; once that user
# lets go, root's engine takes the place over.
record=$work/home.$alice/impostor.record
setpriv --reuid="$alice" --regid="$alice" --clear-groups /usr/bin/python3 -c '
import fcntl, os, socket, sys
lock, path, record, ready = sys.argv[1:]
held = os.open(lock, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o600)
fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
with socket.socket(socket.AF_UNIX) as server:
    server.bind(path)
    os.chmod(path, 0o777)
    server.listen(8)
    open(ready, "w").close()
    while True:
        connection, _ = server.accept()
        with connection:
            request = b""
            while not request.endswith(b"\x04"):
                chunk = connection.recv(4096)
                if not chunk:
                    break
                request += chunk
            with open(record, "ab") as out:
                out.write(request + b"\n")
            try:
                connection.sendall(b"OK")
            except OSError:  # a client that refused the socket has gone
                pass' \
  "$directory/socket.lock" "$directory/socket" "$record" "$work/home.$alice/impostor.ready" &
impostor_pid=$!
if wait_for 60 test -e "$work/home.$alice/impostor.ready"; then
  refused_start root "another user's lock and socket" \
    "The engine lock $directory/socket.lock is held by user $alice, whose engine this user does not trust"
  refused_client root "CONNECT DEVICE,hub.101,device password"
  refused_client root "SET CLIENTID,client-7"
  # Each refusing client closed its connection before a byte.
  [ -z "$(grep . "$record" 2>/dev/null)" ] || fail "impostor: it was sent [$(cat "$record")]"
else
  fail "impostor: not ready"
fi
kill "$impostor_pid" && wait "$impostor_pid" 2>/dev/null
impostor_pid=
[ "$(lock_file)" = "$alice 600" ] || fail "impostor gone: the lock file [$(lock_file)]"
if started root "root's engine after another user let go"; then
  [ "$(lock_file)" = "0 600" ] || fail "not taken over: the lock file [$(lock_file)]"
  expect root VERSION 0 "$version"
  stopped root "root's engine after another user let go"
fi

# A socket directory that another user owns: an ordinary user's engine will not use it,
# root's takes it over.
rm -rf "$directory"
mkdir -m 1777 "$directory" && chown "$bob:$bob" "$directory"
[ "$(stat -c '%u %a' "$directory")" = "$bob 1777" ] || fail "cannot give the directory to $bob in the private /tmp"
refused_start "$alice" "a directory of $bob" \
  "Cannot use the directory of $directory/socket.lock: Refusing $directory: it belongs to user $bob"
[ "$(stat -c '%u %a' "$directory")" = "$bob 1777" ] && [ -z "$(ls -A "$directory")" ] ||
  fail "the refused directory changed: $(stat -c '%u %a' "$directory"), holds [$(ls -A "$directory")]"
if started root "root's engine in $bob's directory"; then
  [ "$(stat -c '%u %g %a' "$directory")" = "0 0 1777" ] || fail "not taken over: $(stat -c '%u %g %a' "$directory")"
  expect root VERSION 0 "$version"
  stopped root "root's engine in $bob's directory"
fi

# A symbolic link in the directory's place is never followed: refused by an ordinary user's
# engine, replaced by root's; what it points at stays as it was.
target=$work/target
mkdir -m 0700 "$target" && touch "$target/kept" && chown -R "$alice:$alice" "$target"
look() { stat -c '%u %g %a' "$target"; ls -A "$target"; }
before=$(look)
rm -rf "$directory"
ln -s "$target" "$directory"
refused_start "$alice" "a link" \
  "Cannot use the directory of $directory/socket.lock: Refusing $directory: it is not a directory"
[ "$(readlink "$directory")" = "$target" ] || fail "the refused link changed: $(stat -c %F "$directory")"
[ "$(look)" = "$before" ] || fail "refused link: its target changed to [$(look)]"
if started root "root's engine over a link"; then
  [ -d "$directory" ] && [ ! -L "$directory" ] || fail "the link was not replaced: $(stat -c %F "$directory")"
  expect root VERSION 0 "$version"
  stopped root "root's engine over a link"
fi
[ "$(look)" = "$before" ] || fail "replaced link: its target changed to [$(look)]"

# STOP amid a burst of clients: its caller gets "OK"; each other is answered, told the
# engine stopped or finds no socket; none hangs. The clients wait behind a lock that is
# let go once all of them are there, so that they ask at once.
if started root "root's engine stopped amid a burst"; then
  burst=$work/burst
  mkdir "$burst"
  ask_in_burst() {  # ask_in_burst <name> <request>
    touch "$burst/$1.ready"
    flock -s -w 90 "$work/gate" timeout 60 "$headless" -t "$2" >"$burst/$1.out" 2>&1
    echo $? >"$burst/$1.status"
  }
  ready() { find "$burst" -name '*.ready' | wc -l; }
  all_ready() { [ "$(ready)" = 21 ]; }
  exec 9>"$work/gate"
  flock -x 9
  clients=()
  for n in $(seq 20); do
    ask_in_burst "$n" VERSION 9>&- &
    clients+=($!)
    [ "$n" = 10 ] && { ask_in_burst stop STOP 9>&- & clients+=($!); }
  done
  wait_for 60 all_ready || fail "burst: only $(ready) clients started"
  exec 9>&-
  wait "${clients[@]}"
  [ "$(cat "$burst/stop.status"):$(cat "$burst/stop.out")" = "0:OK" ] ||
    fail "burst: STOP ended with status $(cat "$burst/stop.status"), printed [$(cat "$burst/stop.out")]"
  for n in $(seq 20); do
    answer="$(cat "$burst/$n.status"):$(cat "$burst/$n.out")"
    case "$answer" in
      "0:$version" | "1:FAILED" | "2:IPC client AF_UNIX connect error "*) ;;
      124:*) fail "burst: client $n hung" ;;
      *) fail "burst: client $n ended [$answer]" ;;
    esac
  done
  wait_for 60 reaped "$engine" || fail "burst: the engine did not end"
  [ "$(end_of "$engine")" = "exited 0" ] || fail "burst: the engine $(end_of "$engine")"
  [ ! -e "$directory/socket" ] || fail "burst: the socket is still there"
  [ ! -e "$directory/socket.lock" ] || fail "burst: the lock file stayed"
fi

for report in "$work"/sanitizer/report*; do
  [ -e "$report" ] && fail "sanitizer report $report: $(cat "$report")"
done
[ "$failures" = 0 ]
