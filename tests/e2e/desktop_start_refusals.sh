#!/usr/bin/env bash
# The starts the desktop program refuses, as a person who started it from a menu sees them,
# through the accessibility bus: a HOME whose name is not UTF-8 (alone, with -l, with -c,
# with -r), the engine lock held by another user, held through a file anyone may open, or
# not to be opened (a symbolic link in its place), and an instance that takes the start-up
# probe but gives no whole answer, or none that is UTF-8, and no kernel controller. Each shows
# one error box titled "Remoxa Manager" with the reason, and no main window; once OK is pressed
# the program ends with status 1 and the same reason on standard output (in the -r file when
# one is named), and no engine runs. An exit request (SIGTERM) closes the box as OK does. A
# signal while the start waits (on a silent instance's probe, or on a module loader that
# hangs, whose child goes with it) ends it within 5 s with status 1, and nothing is shown
# (the X server's account of the windows it maps says so). One as soon as the engine's
# command socket exists ends it in order, status 0, and shows neither the window nor the
# client-id prompt after it.
# Controller files that cannot be written refuse nothing: their messages reach the window
# once; a signal while that start's loader hangs ends it all the same, before the window. A
# refused start has let go of all it took before its box shows: while a refused home's box is
# open, and after it closed, the engine lock is free and a headless service of a sound HOME
# starts and answers LIST. The headless program shows nothing and only prints, and a service
# of a sound HOME starts right after its refusal too; without a display the desktop program
# ends at once with status 1, as its framework cannot start. Screenshots of each box go to the
# directory given. Runs in private namespaces (in_private_sysfs.sh --init) under its own
# session bus.
#   desktop_start_refusals.sh <rmxumanager> <rmxumanager-headless> <vhcisim>
#                             <scripted_command_server> <screenshot dir>
set -uo pipefail
desktop=$1 headless=$2 vhcisim=$3 server=$4 shots=$5
. "$(dirname "$0")/desktop_common.sh"
command -v setpriv >/dev/null || { echo "skipped: no setpriv to run as another user" >&2; exit 77; }
desktop_session "$@"
desktop_start 7
service=$(readlink -f "$headless")
trap 'end_everything "$program" "$(readlink -f "$server")" "$service"; rm -rf "${RMXU_DESKTOP_RUNTIME:-}"' EXIT

export LC_ALL=C.UTF-8
latin1=$work/$'J\xfcrgen' latin1_shown=$work/$'J\xef\xbf\xbdrgen'
mkdir -p "$latin1" "$work/home/.Remoxa"
printf '[Settings]\nClientId=refusals\n' >"$work/home/.Remoxa/rmxu.ini"
export HOME=$work/home
lock=/tmp/rmxu_ipc/socket.lock
home_refused="Remoxa Manager cannot be started: HOME is not valid UTF-8 text: $latin1_shown. Its settings and log belong in .Remoxa there, unless -c and -l name their files."
silent="Remoxa Manager is running but does not answer; try again later."

# What a row leaves behind (a lock holder, a scripted instance) ends before the next.
row_pids=() serving= serves=
clear_row() {
  local pid
  for pid in "${row_pids[@]}"; do
    pkill -P "$pid"
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  row_pids=()
  serving=
  rm -f "$lock" /tmp/rmxu_ipc/socket
}
# hold_lock <umask> [setpriv options...]: a process holds the engine lock through a file made
# under the umask (as the user the options name).
hold_lock() {
  local mask=$1
  shift
  (umask "$mask" && exec ${1:+setpriv "$@"} flock "$lock" sleep infinity) &
  row_pids+=($!)
  wait_for 60 test -e "$lock" && wait_for 60 bash -c "! flock -n $lock true" ||
    fail "flock did not take the lock"
}
# serve <answer>: an instance that answers "IS SERVICE" so; its requests in $work/record.
serve() {
  printf '%b' "IS SERVICE\t$1\n" >"$work/script"
  : >"$work/record"
  "$server" "$work/script" "$work/record" &
  row_pids+=($!)
  serving=1
  wait_for 60 test -S /tmp/rmxu_ipc/socket || fail "the scripted server did not start"
}

# service_serves <name>: with the engine lock free, a headless service of the sound HOME
# starts, answers LIST with that HOME's client id, and ends on STOP.
service_serves() {
  local name=$1 out first daemon
  [ ! -e "$lock" ] || flock -n "$lock" true || fail "$name: the engine lock is held"
  out=$(HOME=$work/home "$headless" -e -l "$work/$name-service.log" 2>&1)
  [ $? = 0 ] && [ -z "$out" ] || { fail "$name: the service did not start: [$out]"; return; }
  daemon=$(running "$service")
  out=$("$headless" -t LIST 2>&1)
  first=$(sed -n 1p <<<"$out")
  [[ $first =~ ^.Remoxa\ Manager\ version\ .*\ Client\ ID:\ refusals$ ]] ||
    fail "$name: the service's LIST: [$out]"
  out=$("$headless" -t STOP 2>&1)
  [ "$out" = OK ] || fail "$name: STOP answered [$out]"
  wait_for 60 reaped "$daemon" || fail "$name: the service did not end"
}
# box_shown <program id>: a box is shown ($shown), or the program ended without one.
box_shown() {
  shown=$(atspi message-boxes "Remoxa Manager")
  [ -n "$shown" ] || ! kill -0 "$1" 2>/dev/null
}
# refused <name> <closed by: OK or TERM> <printed> <command...>: the command shows one box
# with $reason and no main window; closed, the program ends with status 1 and has printed
# exactly <printed> on standard output, and no engine runs. A service serves (service_serves)
# while the box is open when $serves holds "open", and once the program ended when it holds
# "closed".
refused() {
  local name=$1 closer=$2 printed=$3 shown
  shift 3
  "$@" >"$work/$name.out" 2>"$work/$name.err" &
  local started=$!
  if wait_for 120 box_shown "$started" && [ -n "$shown" ]; then
    shot "$name"
    [ "$shown" = "$reason" ] || fail "$name: boxes [$shown], not [$reason]"
    atspi title "Remoxa" 1 >/dev/null && fail "$name: a main window came up"
    [[ " $serves " == *" open "* ]] && service_serves "$name-open"
    if [ "$closer" = OK ]; then
      atspi press-message "Remoxa Manager" OK || fail "$name: OK"
    else
      kill -TERM "$started"
    fi
  else
    fail "$name: no box [$shown]: $(cat "$work/$name.out" "$work/$name.err")"
  fi
  if ! wait_for 120 bash -c "! kill -0 $started 2>/dev/null"; then
    fail "$name: the program did not end"
    kill -KILL "$started"
  fi
  wait "$started"
  local status=$?
  [ "$status" = 1 ] || fail "$name: exit status $status"
  [ "$(cat "$work/$name.out")" = "$printed" ] || fail "$name: printed [$(cat "$work/$name.out")]"
  [ -n "$serving" ] || [ ! -e /tmp/rmxu_ipc/socket ] || fail "$name: an engine made the command socket"
  [ -z "$(ls -A "$latin1")" ] || fail "$name: made [$(ls -A "$latin1")] in the unreadable home"
  [[ " $serves " == *" closed "* ]] && service_serves "$name-closed"
  no_sanitizer_report "$name"
}

# A home refused before the log target (without -l) and after it (its file open), each with
# a service while the box is open, and after OK and after SIGTERM.
reason=$home_refused serves="open closed"
refused home OK "$reason" env HOME="$latin1" "$desktop" -e
serves=open
refused home-log OK "$reason" env HOME="$latin1" "$desktop" -e -l "$work/home-log.log"
grep -qF -- "$reason" "$work/home-log.log" || fail "home-log: the log does not say why: $(cat "$work/home-log.log")"
serves=
refused home-settings OK "$reason" env HOME="$latin1" "$desktop" -e -c "$work/given.ini"
refused home-redirected OK "" env HOME="$latin1" "$desktop" -e -r "$work/said.txt"
[ "$(cat "$work/said.txt" 2>/dev/null)" = "$reason" ] || fail "home-redirected: the file holds [$(cat "$work/said.txt" 2>/dev/null)]"
serves="open closed"
refused home-terminated TERM "$reason" env HOME="$latin1" "$desktop" -e
serves=

reason="The engine lock $lock is held, but its mode let any user open it: who holds it is unknown"
hold_lock 022
refused lock-open OK "$reason" "$desktop" -e -l "$work/lock-open.log"
[ ! -e "$work/lock-open.log" ] || fail "lock-open: an engine started: $(cat "$work/lock-open.log")"
clear_row

reason="The engine lock $lock is held by user 61001, whose engine this user does not trust"
hold_lock 077 --reuid=61001 --regid=61001 --clear-groups
refused lock-stranger OK "$reason" "$desktop" -e -l "$work/lock-stranger.log"
[ ! -e "$work/lock-stranger.log" ] || fail "lock-stranger: an engine started: $(cat "$work/lock-stranger.log")"
clear_row

ln -s "$work/elsewhere" "$lock"
reason="Cannot open $lock: Too many levels of symbolic links"
refused lock-link OK "$reason" "$desktop" -e -l "$work/lock-link.log"
[ ! -e "$work/lock-link.log" ] || fail "lock-link: an engine started: $(cat "$work/lock-link.log")"
[ ! -e "$work/elsewhere" ] || fail "lock-link: the link was followed"
clear_row

# Without arguments the program's own probe, made before it chooses its kind, is the only
# one; with options the start asks it.
reason=$silent
for row in "too-long|<fill 1100000>|" "not-utf-8|TRUE \xf4\x90\x80\x80|" "held|<hold>|-e"; do
  IFS='|' read -r name answer options <<<"$row"
  serve "$answer"
  refused "silent-$name" OK "$reason" "$desktop" $options
  [ "$(cat "$work/record")" = "IS SERVICE" ] || fail "silent-$name: requests [$(cat "$work/record")]"
  [ ! -e "$lock" ] || fail "silent-$name: an engine took its lock"
  clear_row
done

# A signal while the start waits on a silent instance's probe ends the start: the program's
# own probe (without arguments, by SIGTERM) and the start's (with options, by Ctrl-C), and the
# headless program's before it starts its daemon.
for row in "early|$desktop|TERM|Terminated (signal 15)|" "options|$desktop|INT|Interrupt (signal 2)|-e" \
  "headless|$headless|TERM|Terminated (signal 15)|-e"; do
  IFS='|' read -r name started_program signal said options <<<"$row"
  serve "<hold>"
  "$started_program" $options >"$work/signal-$name.out" 2>"$work/signal-$name.err" &
  started=$!
  wait_for 120 grep -qx "IS SERVICE" "$work/record" || fail "signal-$name: no probe was made"
  gave_up "signal-$name" "$signal" "$started" "Remoxa Manager start given up: $said received"
  [ "$(cat "$work/record")" = "IS SERVICE" ] || fail "signal-$name: requests [$(cat "$work/record")]"
  [ ! -e "$lock" ] || fail "signal-$name: an engine took its lock"
  clear_row
done

# SIGTERM as soon as the engine's command socket exists, with a client id and without one:
# the engine has started, so the exit is the orderly one, by itself, and nothing is shown
# after the signal, neither the window nor the prompt. The program looks for a signal once,
# where it would show one of them, and its log records a showing: with that record the look
# came before the signal, and what it showed is closed by the exit. The seconds the end took
# are reported; the bound is a busy machine's, as the rest of the start still builds the
# window under the sanitizer.
serving_signalled() {
  local name=$1 signalled
  shift
  x_mark "$name" || fail "$name: no mark on the screen"
  start_window "$name" "$@"
  wait_for 120 test -S /tmp/rmxu_ipc/socket || fail "$name: no command socket: $(cat "$work/$name.out")"
  kill -TERM "$window"
  signalled=$SECONDS
  ended "$name" 0
  echo "$name: ended within $((SECONDS - signalled + 1)) s of SIGTERM"
  if grep -q "INFO  :Showing the " "$work/$name.log"; then
    echo "$name: the look for a signal came first; $(grep -o "Showing the .*" "$work/$name.log"), $(maps_since "$name") windows"
  else
    nothing_shown_since "$name" "the signal"
  fi
  [ ! -e /tmp/rmxu_ipc/socket ] || fail "$name: the command socket stayed"
}
serving_signalled serving-signal
printf '[Settings]\n' >"$work/no-id.ini"
serving_signalled serving-signal-no-id -c "$work/no-id.ini"

# The headless program shows nothing: its starter prints the daemon's reason at once.
got=$(HOME=$latin1 "$headless" -e 2>&1)
status=$?
[ "$status" = 1 ] && [ "$got" = "$home_refused" ] || fail "headless: status $status, printed [$got]"
service_serves headless
[ -z "$(atspi names "")" ] || fail "headless: windows [$(atspi names "")]"

# Without a display the framework cannot start, and ends the program before any step of
# its start, having said why: nothing waits for a person, and the status says it failed.
# With options, without (after the program's own probe), and with a signal during that probe
# to a silent instance.
for row in "no-display||-e" "no-display-probe||" "no-display-signal|<hold>|"; do
  IFS='|' read -r name answer options <<<"$row"
  [ -n "$answer" ] && serve "$answer"
  env -u DISPLAY HOME="$latin1" "$desktop" $options >"$work/$name.out" 2>&1 &
  started=$!
  if [ -n "$answer" ]; then
    wait_for 120 grep -qx "IS SERVICE" "$work/record" || fail "$name: no probe was made"
    kill -TERM "$started"
  fi
  wait_for 120 bash -c "! kill -0 $started 2>/dev/null" || { fail "$name: the program did not end"; kill -KILL "$started"; }
  wait "$started"
  status=$?
  [ "$status" = 1 ] && grep -q "is DISPLAY set properly" "$work/$name.out" ||
    fail "$name: status $status, printed [$(cat "$work/$name.out")]"
  [ -z "$(ls -A "$latin1")" ] || fail "$name: made [$(ls -A "$latin1")] in the unreadable home"
  no_sanitizer_report "$name"
  clear_row
done

# Without the kernel's controller (hidden; the module loader a stand-in that cannot help) the
# start is refused with the box that names the module and the command that loads it; SIGTERM
# closes it, and the reason is printed and logged as before. A loader that hangs is ended by
# the signal, and then nothing is shown.
hide_controller
reason="vhci-hcd driver not loaded, try: sudo modprobe vhci-hcd"
refused no-controller TERM "$reason" "$desktop" -e -l "$work/no-controller.log"
grep -qF "Error loading client driver, $reason" "$work/no-controller.log" || fail "no-controller: the log does not say why"
[ "$(cat "$work/modprobe.calls")" = vhci-hcd ] || fail "no-controller: loader calls [$(cat "$work/modprobe.calls")]"
# loader_signalled <name> <printed>: SIGTERM once the start's loader is seen hanging (its
# child runs) ends the start (gave_up), and the loader goes with the child it started. The
# program reads a file, as one started from a terminal reads that; the loader reads nothing.
loader_signalled() {
  : >"$work/modprobe.calls"
  : >"$work/modprobe.input"
  touch "$work/modprobe.hangs"
  "$desktop" -e -l "$work/$1.log" <"$work/modprobe.calls" >"$work/$1.out" 2>"$work/$1.err" &
  started=$!
  wait_for 120 loader_hangs || fail "$1: the loader was not seen hanging: calls [$(cat "$work/modprobe.calls")]"
  gave_up "$1" TERM "$started" "$2"
  wait_for 10 loader_gone || fail "$1: the loader or its child still runs"
  [ "$(cat "$work/modprobe.input")" = /dev/null ] || fail "$1: the loader read [$(cat "$work/modprobe.input")]"
  rm "$work/modprobe.hangs"
}
loader_signalled loader-hangs "$reason"
# Controller files this user cannot write (a read-only mount) are no refusal: the engine
# starts, and what the check posted before the window existed reaches it once, in the window
# of collected messages, which logs each row.
mkdir /sys/devices/platform/vhci_hcd.0 && touch /sys/devices/platform/vhci_hcd.0/{attach,detach,status} &&
  mount -o remount,ro /sys/devices/platform || fail "cannot lay controller files that cannot be written"
"$desktop" -e -l "$work/unusable.log" >"$work/unusable.out" 2>&1 &
started=$!
collected() {
  local names
  names=$(atspi names "Remoxa") && grep -qx "Remoxa Manager" <<<"$names" && grep -q " - refusals$" <<<"$names"
}
wait_for 120 collected || fail "unusable: windows [$(atspi names "Remoxa")]"
shot unusable
# logged_once <name>: each of the messages of the controller's files, once in <name>'s log.
logged_once() {
  local row
  for row in "USB vhci-hcd kernel module not installed correctly. Check udev rules, see README." \
    "/sys/devices/platform/vhci_hcd.0/attach not writable." "/sys/devices/platform/vhci_hcd.0/detach not writable."; do
    [ "$(grep -cF "ERROR :$row" "$work/$1.log")" = 1 ] || fail "$1: [$row] not logged once: $(cat "$work/$1.log")"
  done
}
logged_once unusable
kill -TERM "$started"
wait_for 120 bash -c "! kill -0 $started 2>/dev/null" || { fail "unusable: the program did not end"; kill -KILL "$started"; }
wait "$started"
status=$?
[ "$status" = 0 ] || fail "unusable: exit status $status: $(cat "$work/unusable.out")"
no_sanitizer_report unusable
# The same start, with SIGTERM as soon as its command socket exists: it ends in order, and
# the messages its start collected are logged once but not shown after the signal.
serving_signalled unusable-serving-signal
logged_once unusable-serving-signal
# The same start, its loader hanging: a signal while it runs ends the start before the main
# loop, with neither the window nor the collected messages.
loader_signalled unusable-signal "Remoxa Manager start given up: Terminated (signal 15) received"
grep -q "not writable" "$work/unusable-signal.log" && fail "unusable-signal: messages shown: $(cat "$work/unusable-signal.log")"
[ ! -e /tmp/rmxu_ipc/socket ] && { [ ! -e "$lock" ] || flock -n "$lock" true; } ||
  fail "unusable-signal: the engine's socket or lock stayed"
umount /usr/sbin "$work/loader" /sys/devices/platform

[ "$failures" = 0 ]
