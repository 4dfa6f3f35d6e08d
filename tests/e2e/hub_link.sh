#!/usr/bin/env bash
# The demo of scripts/run: a real hub link to the simulated demo hub shows the hub Active,
# its groups and devices, and closes cleanly when interrupted.
#   hub_link.sh <project root> <build dir>
set -uo pipefail
out=$("$1/scripts/demo-hub-link" "$2" 2 2>&1)
status=$?
failures=0
check() { grep -q "$1" <<<"$out" || { echo "FAIL: no line matching: $1"; failures=$((failures + 1)); }; }
check '^state 1 Active (unencrypted): connection 1 hub "Demo Hub" serial "DEMO-0001"'
check '^group 1 state 1'
check '^device 1001 group 1 state 1 1209:0001'
check '^device 2003 group 2 state 1'
check '^state 5 '
[ "$status" = 0 ] || { echo "FAIL: exit status $status"; failures=$((failures + 1)); }
[ "$failures" = 0 ] || { echo "$out"; exit 1; }
echo "hub link: all checks passed"
