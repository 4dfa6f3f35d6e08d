#!/usr/bin/env bash
# The headless engine as a person runs it: started without a command it detaches as the
# background service once the controller (the stand-in) is there, and its starter ends
# with status 0; a second start, or a racing one, finds it running and starts no engine of
# its own; SIGTERM ends it in order; without the controller the starter prints why and ends
# with status 1, also when the module loader hangs (ended at its bound with its child, or at
# once by a signal to the daemon) or is stuck in the kernel (a read of the stand-in file
# system that never returns); with controller files it cannot use, such a signal still ends
# the start, saying it was given up; an unknown option prints the usage. Runs in private namespaces
# with a PID namespace whose first process reports how each process ended
# (in_private_sysfs.sh --init).
#   headless_engine.sh <rmxumanager-headless> <vhcisim> <stalledfs>
set -uo pipefail
. "$(dirname "$0")/common.sh"
skip_outside_private_namespaces
headless=$1 vhcisim=$2 stalledfs=$3
program=$(readlink -f "$headless")
work=$(mktemp -d)
standin_pid= stalledfs_pid=
engines() { running "$program"; }  # the ids of the running headless programs, one a line
no_engine() { [ -z "$(engines)" ]; }
# A start that found an engine running has a child that reports and then ends: the count
# settles a moment after the starter ends.
one_engine() { [ "$(engines | wc -l)" = 1 ]; }
log_lines() { sed 's/^[0-9-]* [0-9:]* [A-Z]* *://' "$1"; }
cleanup() {
  for pid in $(engines); do kill -KILL "$pid"; done
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null
  [ -n "$stalledfs_pid" ] && kill "$stalledfs_pid" 2>/dev/null && wait "$stalledfs_pid" 2>/dev/null
  umount /usr/sbin "$work/loader" /sys/devices/platform "$work/layer" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
running_text() {
  printf '%s is currently running headless, run:\n\n%s HELP\n\non the command line for help.' \
    "Remoxa Manager" "$1"
}

"$vhcisim" --control "$work/vhci.sock" >/dev/null &
standin_pid=$!
wait_for 60 test -e /sys/devices/platform/vhci_hcd.0/attach || fail "the stand-in did not mount"
mkdir "$work/home"
export HOME=$work/home

# The starter returns once the engine runs; the engine is a daemon.
out=$("$headless" -e -l "$work/log.txt" 2>&1)
status=$?
[ "$status" = 0 ] || fail "start: exit status $status, printed [$out]"
[ -z "$out" ] || fail "start: printed [$out]"
engine=$(engines)
one_engine || fail "start: engines [$engine]"
grep -q "is running headless" "$work/log.txt" || fail "the engine did not start: $(cat "$work/log.txt")"
session=$(sed 's/.*) //' "/proc/$engine/stat" | cut -d' ' -f4)
[ "$session" = "$engine" ] || fail "daemon: session $session, not its own"
for fd in 0 1 2; do
  [ "$(readlink "/proc/$engine/fd/$fd")" = /dev/null ] || fail "daemon: descriptor $fd on $(readlink "/proc/$engine/fd/$fd")"
done
grep -qx $'Umask:\t0022' "/proc/$engine/status" || fail "daemon: $(grep Umask "/proc/$engine/status")"
[ "$(readlink "/proc/$engine/cwd")" = / ] || fail "daemon: working directory $(readlink "/proc/$engine/cwd")"
[ "$(stat -c %a /tmp/rmxu_ipc)" = 1777 ] || fail "lock directory mode $(stat -c %a /tmp/rmxu_ipc)"
lock_file=$(stat -c '%F %u %a' /tmp/rmxu_ipc/socket.lock 2>&1)
[ "$lock_file" = "regular empty file 0 600" ] || fail "lock file [$lock_file]"

# A second start finds it running: the text names the program as it was started.
out=$("$headless" -l "$work/second.txt" 2>&1)
status=$?
[ "$status" = 0 ] || fail "second start: exit status $status"
[ "$out" = "$(running_text "$headless")" ] || fail "second start: printed [$out]"
out=$(cd "$(dirname "$headless")" && ./"$(basename "$headless")" -r "$work/second.out" 2>&1)
[ $? = 0 ] && [ -z "$out" ] && [ "$(cat "$work/second.out")" = "$(running_text "./$(basename "$headless")")" ] ||
  fail "second start with -r: printed [$out], file [$(cat "$work/second.out" 2>/dev/null)]"
wait_for 60 one_engine && [ "$(engines)" = "$engine" ] || fail "second start: engines [$(engines)]"
[ ! -e "$work/second.txt" ] || fail "the second start began an engine's log: $(cat "$work/second.txt")"

# The daemon answers on its command socket.
[ "$("$headless" -t "IS SERVICE")" = TRUE ] || fail "IS SERVICE: $("$headless" -t "IS SERVICE" 2>&1)"
[ "$("$headless" -t VERSION)" = 3.1.39.4 ] || fail "VERSION: $("$headless" -t VERSION 2>&1)"
out=$("$headless" -t SHOW 2>&1)
status=$?
[ "$status" = 2 ] && [ "$out" = "ERROR: No window" ] || fail "SHOW: status $status, printed [$out]"
out=$("$headless" -t EXIT 2>&1)
[ "$out" = OK ] || fail "EXIT: printed [$out]"
[ "$(engines)" = "$engine" ] || fail "EXIT ended the service: engines [$(engines)]"

# SIGTERM ends the daemon in order.
kill -TERM "$engine"
wait_for 60 reaped "$engine" || fail "SIGTERM: the engine did not end"
[ "$(end_of "$engine")" = "exited 0" ] || fail "SIGTERM: the engine $(end_of "$engine")"
lines=$(log_lines "$work/log.txt")
starting=$(grep -n "starting (Compiled" <<<"$lines" | cut -d: -f1)
os=$(grep -n "^Client OS is " <<<"$lines" | cut -d: -f1)
config=$(grep -nx "Using config at $work/home/.Remoxa/rmxu.ini" <<<"$lines" | cut -d: -f1)
[ -n "$starting" ] && [ -n "$os" ] && [ -n "$config" ] && [ "$starting" -lt "$os" ] &&
  [ "$os" -lt "$config" ] || fail "start lines out of order or missing: $lines"
[ "$(tail -n 1 <<<"$lines")" = "Remoxa service stopping." ] || fail "last line: $(tail -n 1 <<<"$lines")"
grep -qx "AutoFind=0" "$work/home/.Remoxa/rmxu.ini" || fail "settings: $(cat "$work/home/.Remoxa/rmxu.ini")"

# Two starts at once leave one engine; the other start says so.
"$headless" -l "$work/race1.txt" >"$work/race1.out" 2>&1 &
first=$!
"$headless" -l "$work/race2.txt" >"$work/race2.out" 2>&1 &
second=$!
wait "$first"
first_status=$?
wait "$second"
second_status=$?
[ "$first_status" = 0 ] && [ "$second_status" = 0 ] || fail "race: exit statuses $first_status $second_status"
wait_for 60 one_engine || fail "race: engines [$(engines)]"
engine=$(engines)
told=$(cat "$work/race1.out" "$work/race2.out")
[ "$told" = "$(running_text "$headless")" ] || fail "race: printed [$told]"
# STOP ends it as SIGTERM does; its socket and its lock file go.
out=$("$headless" -t STOP 2>&1)
[ "$out" = OK ] || fail "STOP: printed [$out]"
wait_for 60 reaped "$engine" || fail "STOP: the engine did not end"
[ "$(end_of "$engine")" = "exited 0" ] || fail "STOP: the engine $(end_of "$engine")"
[ ! -e /tmp/rmxu_ipc/socket ] || fail "STOP: the socket is still there"
[ ! -e /tmp/rmxu_ipc/socket.lock ] || fail "STOP: the lock file stayed"
kill "$standin_pid"
wait "$standin_pid" 2>/dev/null
standin_pid=

# No controller: the module loader is tried, cannot help, and the starter says why.
hide_controller
message="vhci-hcd driver not loaded, try: sudo modprobe vhci-hcd"
out=$("$headless" -e -l "$work/refused.txt" 2>"$work/refused.err")
status=$?
[ "$status" = 1 ] || fail "no controller: exit status $status"
[ -z "$out" ] && [ "$(cat "$work/refused.err")" = "$message" ] ||
  fail "no controller: printed [$out], on standard error [$(cat "$work/refused.err")]"
wait_for 60 no_engine || fail "no controller: engines left [$(engines)]"
out=$("$headless" -e -l "$work/refused.txt" -r "$work/reason.txt" 2>&1)
[ $? = 1 ] && [ -z "$out" ] && [ "$(cat "$work/reason.txt")" = "$message" ] ||
  fail "no controller with -r: printed [$out], file [$(cat "$work/reason.txt" 2>/dev/null)]"
wait_for 60 no_engine || fail "no controller with -r: engines left [$(engines)]"
grep -q "Error loading client driver, $message" "$work/refused.txt" || fail "no controller: log"
[ "$(cat "$work/modprobe.calls")" = $'vhci-hcd\nvhci-hcd' ] || fail "modprobe calls: $(cat "$work/modprobe.calls")"
[ "$(sort -u "$work/modprobe.input")" = /dev/null ] || fail "the loader read [$(cat "$work/modprobe.input")]"
# A loader that never ends is ended at its bound with the child it started, in time for the
# starter to print the controller's reason.
touch "$work/modprobe.hangs"
out=$("$headless" -e -l "$work/hangs.txt" 2>"$work/hangs.err")
status=$?
[ "$status" = 1 ] && [ -z "$out" ] && [ "$(cat "$work/hangs.err")" = "$message" ] ||
  fail "loader hangs: status $status, printed [$out], on standard error [$(cat "$work/hangs.err")]"
grep -qF "/sbin/modprobe vhci-hcd did not end in time; ended it" "$work/hangs.txt" || fail "loader hangs: log $(cat "$work/hangs.txt")"
wait_for 10 loader_gone || fail "loader hangs: the loader or its child still runs"
wait_for 60 no_engine || fail "loader hangs: engines left [$(engines)]"
# signalled_start <name> <printed on standard error> <waiting...>: SIGTERM to the daemon once
# its loader is seen waiting (the command <waiting...> succeeds) ends its start within 5 s;
# the starter prints why (the controller is still missing) and ends with status 1.
signalled_start() {
  local name=$1 printed=$2 starter daemon status
  shift 2
  : >"$work/modprobe.calls"
  "$headless" -e -l "$work/$name.txt" >"$work/$name.out" 2>"$work/$name.err" &
  starter=$!
  wait_for 60 "$@" || fail "$name: the loader was not seen waiting: calls [$(cat "$work/modprobe.calls")]"
  daemon=$(pgrep -P "$starter")
  kill -TERM "$daemon"
  wait_for 5 bash -c "! kill -0 $starter 2>/dev/null" && wait_for 5 no_engine ||
    fail "$name: the start did not end within 5 s of the signal: engines [$(engines)]"
  wait "$starter"
  status=$?
  [ "$status" = 1 ] && [ ! -s "$work/$name.out" ] && [ "$(cat "$work/$name.err")" = "$printed" ] ||
    fail "$name: status $status, printed [$(cat "$work/$name.out")], on standard error [$(cat "$work/$name.err")]"
}
signalled_start loader-signal "$message" loader_hangs
wait_for 10 loader_gone || fail "loader-signal: the loader or its child still runs"
grep -qF "/sbin/modprobe vhci-hcd did not end before the exit signal; ended it" "$work/loader-signal.txt" ||
  fail "loader-signal: log $(cat "$work/loader-signal.txt")"
# Controller files that cannot be written (a read-only mount) let the engine start after the
# loader; a signal while the loader hangs ends that start all the same, before it runs.
mkdir /sys/devices/platform/vhci_hcd.0 && touch /sys/devices/platform/vhci_hcd.0/{attach,detach,status} &&
  mount -o remount,ro /sys/devices/platform || fail "cannot lay controller files that cannot be written"
signalled_start unusable-signal "Remoxa Manager start given up: Terminated (signal 15) received" loader_hangs
wait_for 10 loader_gone || fail "unusable-signal: the loader or its child still runs"
[ ! -e /tmp/rmxu_ipc/socket ] || fail "unusable-signal: the command socket stayed"
umount /sys/devices/platform && mount -t tmpfs tmpfs /sys/devices/platform || fail "cannot hide the controller again"
rm "$work/modprobe.hangs"
# A loader stuck in the kernel (its read of a file that never answers outlives SIGKILL) is not
# waited for once killed; the log says so, and the start ends on the controller's reason. It
# goes once the file system that holds it ends.
mkdir "$work/stalled"
"$stalledfs" "$work/stalled" >"$work/stalledfs.out" 2>&1 &
stalledfs_pid=$!
wait_for 60 grep -qx "serving $work/stalled/stalled" "$work/stalledfs.out" || fail "stalledfs: $(cat "$work/stalledfs.out")"
echo "$work/stalled/stalled" >"$work/modprobe.stalls"
signalled_start loader-stuck "$message" grep -qx "holding a read" "$work/stalledfs.out"
grep -qF "/sbin/modprobe vhci-hcd did not go once killed (stuck in the kernel); no longer waited for" "$work/loader-stuck.txt" ||
  fail "loader-stuck: log $(cat "$work/loader-stuck.txt")"
rm "$work/modprobe.stalls"
kill -TERM "$stalledfs_pid"
wait "$stalledfs_pid"
stalledfs_pid=
wait_for 60 loader_gone || fail "loader-stuck: the loader outlived its file system"

# An option the program does not declare: the usage text and status 2.
out=$("$headless" --no-such-option 2>/dev/null)
status=$?
[ "$status" = 2 ] || fail "unknown option: exit status $status"
[[ "$out" == *"Usage:"* ]] || fail "unknown option: printed [$out]"

[ "$failures" = 0 ]
