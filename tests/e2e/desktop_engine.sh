#!/usr/bin/env bash
# The desktop program with its engine in its own process, started with options (so it asks
# for no front end) beside the controller stand-in, under Xvfb: with the engine lock free
# it serves the command socket; with the lock held by its own user its engine runs without
# the socket; when the lock is held by another user, or cannot be taken at all, it says why
# and ends with status 1. SIGTERM ends a running one with status 0, and removes the lock
# file. Runs in private namespaces (in_private_sysfs.sh --init).
#   desktop_engine.sh <rmxumanager> <rmxumanager-headless> <vhcisim>
set -uo pipefail
. "$(dirname "$0")/common.sh"
skip_outside_private_namespaces
command -v xvfb-run >/dev/null || { echo "skipped: xvfb-run is missing" >&2; exit 77; }
command -v setpriv >/dev/null || { echo "skipped: no setpriv to run as another user" >&2; exit 77; }
desktop=$1 headless=$2 vhcisim=$3
program=$(readlink -f "$desktop")
work=$(mktemp -d)
pids=()
desktops() { running "$program"; }  # the ids of the running desktop programs, one a line
one_desktop() { [ "$(desktops | wc -l)" = 1 ]; }
logged() { grep -q -- "$2" "$work/$1" 2>/dev/null; }
cleanup() {
  for pid in $(desktops); do kill -KILL "$pid"; done
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# start_desktop <name> [options...]: the program under Xvfb with its log in $work/<name>.log
# and its output in $work/<name>.out; the runner's id in $runner, the program's in $running.
start_desktop() {
  local name=$1
  shift
  xvfb-run -a "$desktop" -e -l "$work/$name.log" "$@" >"$work/$name.out" 2>&1 &
  runner=$!
  wait_for 60 one_desktop || fail "$name: no desktop program runs"
  running=$(desktops)
}
# stop_desktop <name>: SIGTERM ends the program with status 0.
stop_desktop() {
  kill -TERM "$running"
  wait "$runner"
  local status=$?
  [ "$status" = 0 ] || fail "$1: SIGTERM gave exit status $status: $(cat "$work/$1.out")"
}

mount_stand_in
mkdir -p "$work/home/.Remoxa"
export HOME=$work/home
# With a client id stored the window asks for none and the engine's start runs through.
printf '[Settings]\nClientId=desk-engine\n' >"$HOME/.Remoxa/rmxu.ini"

# The lock is free: the engine takes it and serves the command socket, not as the service.
start_desktop alone
wait_for 60 logged alone.log "Using config at" || fail "alone: the engine did not start: $(cat "$work/alone.out")"
wait_for 60 listening /tmp/rmxu_ipc/socket || fail "alone: no command socket"
out=$("$headless" -t "IS SERVICE" 2>&1)
[ "$out" = FALSE ] || fail "alone: IS SERVICE answered [$out]"
flock -n /tmp/rmxu_ipc/socket.lock true && fail "alone: the engine lock is free"
logged alone.log "is running headless" && fail "alone: the engine runs as the service"
logged alone.log "Another engine serves" && fail "alone: the engine left the socket to another"
stop_desktop alone
logged alone.log "stopping with exit 0" || fail "alone: no orderly end: $(cat "$work/alone.log")"
[ ! -e /tmp/rmxu_ipc/socket ] || fail "alone: the socket is still there"
[ ! -e /tmp/rmxu_ipc/socket.lock ] || fail "alone: the lock file is still there"
[ -z "$(desktops)" ] || fail "alone: still running"

# Another process of this user holds the lock, through a file only this user can open: the
# engine runs, but leaves the socket to the other (its log says so once its start is over,
# after the point where it would have made the socket).
(umask 077 && exec flock /tmp/rmxu_ipc/socket.lock sleep infinity) &
holder=$!
pids+=("$holder")
# The probe opens the file only once the holder has made it: made by the probe, under this
# shell's umask, it would be open to others.
wait_for 60 test -e /tmp/rmxu_ipc/socket.lock && wait_for 60 bash -c '! flock -n /tmp/rmxu_ipc/socket.lock true' ||
  fail "held: flock did not take the lock"
start_desktop held
wait_for 60 logged held.log "Another engine serves the command socket; this one runs without it" ||
  fail "held: the engine did not start: $(cat "$work/held.out") $(cat "$work/held.log")"
[ ! -e /tmp/rmxu_ipc/socket ] || fail "held: the engine made the command socket"
out=$("$headless" -t "IS SERVICE" 2>&1)
[ $? = 2 ] || fail "held: something answered IS SERVICE: [$out]"
one_desktop || fail "held: the program ended: $(cat "$work/held.out")"
stop_desktop held
logged held.log "stopping with exit 0" || fail "held: no orderly end: $(cat "$work/held.log")"
# flock lets go once its command ends.
pkill -P "$holder"
wait "$holder" 2>/dev/null

# A lock file that other users could open, held: whose lock it is cannot be known, so no
# engine runs; status 1.
rm -f /tmp/rmxu_ipc/socket.lock
(umask 022 && exec flock /tmp/rmxu_ipc/socket.lock sleep infinity) &
holder=$!
pids+=("$holder")
wait_for 60 test -e /tmp/rmxu_ipc/socket.lock && wait_for 60 bash -c '! flock -n /tmp/rmxu_ipc/socket.lock true' ||
  fail "open to others: flock did not take the lock"
xvfb-run -a "$desktop" -e -l "$work/open.log" >"$work/open.out" 2>&1
status=$?
[ "$status" = 1 ] || fail "open to others: exit status $status"
[ "$(cat "$work/open.out")" = "The engine lock /tmp/rmxu_ipc/socket.lock is held, but its mode let any user open it: who holds it is unknown" ] ||
  fail "open to others: printed [$(cat "$work/open.out")]"
[ ! -e "$work/open.log" ] || fail "open to others: an engine started: $(cat "$work/open.log")"
pkill -P "$holder"
wait "$holder" 2>/dev/null

# Another user holds the lock: no engine runs beside it; the holder is named, status 1.
rm -f /tmp/rmxu_ipc/socket.lock
(umask 077 && exec setpriv --reuid=61001 --regid=61001 --clear-groups flock /tmp/rmxu_ipc/socket.lock sleep infinity) &
holder=$!
pids+=("$holder")
wait_for 60 test -e /tmp/rmxu_ipc/socket.lock && wait_for 60 bash -c '! flock -n /tmp/rmxu_ipc/socket.lock true' ||
  fail "stranger: flock did not take the lock"
xvfb-run -a "$desktop" -e -l "$work/stranger.log" >"$work/stranger.out" 2>&1
status=$?
[ "$status" = 1 ] || fail "stranger: exit status $status"
[ "$(cat "$work/stranger.out")" = "The engine lock /tmp/rmxu_ipc/socket.lock is held by user 61001, whose engine this user does not trust" ] ||
  fail "stranger: printed [$(cat "$work/stranger.out")]"
[ ! -e "$work/stranger.log" ] || fail "stranger: an engine started: $(cat "$work/stranger.log")"
pkill -P "$holder"
wait "$holder" 2>/dev/null

# A lock file that cannot be opened (a symbolic link in its place): the reason, status 1.
rm -f /tmp/rmxu_ipc/socket.lock
ln -s "$work/elsewhere" /tmp/rmxu_ipc/socket.lock
xvfb-run -a "$desktop" -e -l "$work/refused.log" >"$work/refused.out" 2>&1
status=$?
[ "$status" = 1 ] || fail "refused: exit status $status"
[[ "$(cat "$work/refused.out")" == "Cannot open /tmp/rmxu_ipc/socket.lock: "* ]] ||
  fail "refused: printed [$(cat "$work/refused.out")]"
[ ! -e "$work/refused.log" ] || fail "refused: an engine started: $(cat "$work/refused.log")"
[ ! -e "$work/elsewhere" ] || fail "refused: the link was followed"
rm -f /tmp/rmxu_ipc/socket.lock

[ "$failures" = 0 ]
