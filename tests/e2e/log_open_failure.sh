#!/usr/bin/env bash
# The daemon started with "-l" naming a place where no log file can be opened: it starts all
# the same (status 0) and logs to the default file, whose record names that place, the
# system's error number and its words, in English, as no language is chosen yet when the log
# opens. A link, a named pipe or a device in the log file's place is never opened. Runs in
# private namespaces (in_private_sysfs.sh --init); the read-only place is a tmpfs of its own.
#   log_open_failure.sh <rmxumanager-headless> <vhcisim>
set -uo pipefail
. "$(dirname "$0")/common.sh"
skip_outside_private_namespaces
headless=$1 vhcisim=$2
program=$(readlink -f "$headless")
work=$(mktemp -d)
pids=()
trap 'umount "$work/read-only" 2>/dev/null; end_everything "$program"' EXIT

mount_stand_in
mkdir "$work/home"
export HOME=$work/home
default=$HOME/.Remoxa/rmxu.log
mkdir "$work/folder" "$work/read-only"
mount -t tmpfs -o ro tmpfs "$work/read-only" || fail "cannot mount a read-only tmpfs"
echo "not a directory" >"$work/plain-file"
ln -s "$work/link-target" "$work/link"
mkfifo "$work/pipe"

# The default file's records without their time stamps.
records() { cut -d' ' -f3- "$default" 2>/dev/null; }

# place|what the record says after the place's name
while IFS='|' read -r place failure <&3; do
  rm -f "$default"
  out=$("$headless" -e -l "$place" 2>&1)
  status=$?
  [ "$status" = 0 ] && [ -z "$out" ] || fail "$place: start status $status, printed [$out]"
  engine=$(running "$program")
  [ "$(wc -w <<<"$engine")" = 1 ] || { fail "$place: engines [$engine]"; continue; }
  # The failure was told while the log target was made, before the command socket listened:
  # by the time STOP has ended the engine, its record is written.
  stop_engine
  expected="INFO  :The log file $place cannot be opened $failure"
  logged=$(records)
  [ "$(grep -cxF -- "$expected" <<<"$logged")" = 1 ] ||
    fail "$place: expected [$expected] once in: $logged"
  grep -qxF -- "INFO  :Logging to $default" <<<"$logged" || fail "$place: not logging to the default file"
  grep -qF -- "is running headless" <<<"$logged" || fail "$place: the engine did not log its start"
done 3<<EOF
$work/folder|(21): Is a directory
$work/read-only/rmxu.log|(30): Read-only file system
$work/read-only/missing/rmxu.log|(30): Read-only file system
$work/plain-file/rmxu.log|(20): Not a directory
$work/link|(40): Too many levels of symbolic links
$work/pipe|(22): Not a regular file
/dev/null|(22): Not a regular file
EOF
[ ! -e "$work/link-target" ] || fail "the link was followed"

[ "$failures" = 0 ]
