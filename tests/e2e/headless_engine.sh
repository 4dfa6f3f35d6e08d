#!/usr/bin/env bash
# The headless engine as a person runs it: its start with the controller stand-in in place,
# its settings and log, an orderly end on SIGTERM, a refused start without the controller,
# and a command line it does not know. Runs in private namespaces (in_private_sysfs.sh).
#   headless_engine.sh <rmxumanager-headless> <vhcisim>
set -uo pipefail
[ -n "${RMXU_PRIVATE_SYSFS:-}" ] || { echo "skipped: run through tests/support/in_private_sysfs.sh" >&2; exit 77; }
headless=$1 vhcisim=$2
work=$(mktemp -d)
failures=0
standin_pid=
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
wait_for() {  # wait_for <seconds> <command...>: true once the command succeeds
  local tries=$(($1 * 20))
  shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.05; done
  return 1
}
cleanup() {
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null
  umount /usr/sbin /sys/devices/platform "$work/layer" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The engine with the stand-in loaded: it starts, writes "-e" into its settings and ends
# in order on SIGTERM.
"$vhcisim" --control "$work/vhci.sock" >/dev/null &
standin_pid=$!
wait_for 20 test -e /sys/devices/platform/vhci_hcd.0/attach || fail "the stand-in did not mount"
mkdir "$work/home"
HOME=$work/home "$headless" -e -l "$work/log.txt" &
engine=$!
wait_for 30 grep -q "is running headless" "$work/log.txt" || fail "the engine did not start: $(cat "$work/log.txt")"
kill -TERM "$engine"
wait "$engine"
status=$?
[ "$status" = 0 ] || fail "SIGTERM: exit status $status"
lines=$(sed 's/^[0-9-]* [0-9:]* [A-Z]* *://' "$work/log.txt")
starting=$(grep -n "starting (Compiled" <<<"$lines" | cut -d: -f1)
os=$(grep -n "^Client OS is " <<<"$lines" | cut -d: -f1)
config=$(grep -nx "Using config at $work/home/.Remoxa/rmxu.ini" <<<"$lines" | cut -d: -f1)
[ -n "$starting" ] && [ -n "$os" ] && [ -n "$config" ] && [ "$starting" -lt "$os" ] &&
  [ "$os" -lt "$config" ] || fail "start lines out of order or missing: $lines"
[ "$(tail -n 1 <<<"$lines")" = "Remoxa service stopping." ] || fail "last line: $(tail -n 1 <<<"$lines")"
grep -qx "AutoFind=0" "$work/home/.Remoxa/rmxu.ini" || fail "settings: $(cat "$work/home/.Remoxa/rmxu.ini")"
kill "$standin_pid"
wait "$standin_pid" 2>/dev/null
standin_pid=

# No controller: the module loader is tried, cannot help, and the engine refuses to start.
mount -t tmpfs tmpfs /sys/devices/platform || fail "cannot lay an empty tmpfs over the controller"
mkdir "$work/layer"
mount -t tmpfs tmpfs "$work/layer" && mkdir "$work/layer/upper" "$work/layer/work" &&
  printf '#!/bin/sh\necho "$*" >> %s/modprobe.calls\nexit 1\n' "$work" >"$work/layer/upper/modprobe" &&
  chmod 755 "$work/layer/upper/modprobe" &&
  mount -t overlay overlay \
    -o "lowerdir=/usr/sbin,upperdir=$work/layer/upper,workdir=$work/layer/work" /usr/sbin ||
  fail "cannot lay the module loader stand-in"
message="vhci-hcd driver not loaded, try: sudo modprobe vhci-hcd"
out=$(HOME=$work/home "$headless" -e -l "$work/refused.txt" 2>/dev/null)
status=$?
[ "$status" = 1 ] || fail "no controller: exit status $status"
[ "$out" = "$message" ] || fail "no controller: printed [$out]"
out=$(HOME=$work/home "$headless" -e -l "$work/refused.txt" -r "$work/reason.txt" 2>/dev/null)
[ $? = 1 ] && [ -z "$out" ] && [ "$(cat "$work/reason.txt")" = "$message" ] ||
  fail "no controller with -r: printed [$out], file [$(cat "$work/reason.txt" 2>/dev/null)]"
grep -q "Error loading client driver, $message" "$work/refused.txt" || fail "no controller: log"
[ "$(cat "$work/modprobe.calls")" = $'vhci-hcd\nvhci-hcd' ] || fail "modprobe calls: $(cat "$work/modprobe.calls")"

# An option the program does not declare: the usage text and status 2.
out=$(HOME=$work/home "$headless" --no-such-option 2>/dev/null)
status=$?
[ "$status" = 2 ] || fail "unknown option: exit status $status"
[[ "$out" == *"Usage:"* ]] || fail "unknown option: printed [$out]"

[ "$failures" = 0 ]
