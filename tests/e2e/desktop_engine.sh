#!/usr/bin/env bash
# The desktop program with its engine in its own process, started with options (so it asks
# for no front end) beside the controller stand-in, under Xvfb: with the engine lock free
# it serves the command socket; with the lock held by its own user its engine runs without
# the socket (a lock it may not run beside refuses the start: desktop_start_refusals.sh).
# SIGTERM ends a running one with status 0, and removes the lock file. Runs in private
# namespaces (in_private_sysfs.sh --init).
#   desktop_engine.sh <rmxumanager> <rmxumanager-headless> <vhcisim>
set -uo pipefail
. "$(dirname "$0")/common.sh"
skip_outside_private_namespaces
command -v xvfb-run >/dev/null || { echo "skipped: xvfb-run is missing" >&2; exit 77; }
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
  "$on_virtual_display" "$desktop" -e -l "$work/$name.log" "$@" >"$work/$name.out" 2>&1 &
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

[ "$failures" = 0 ]
