#!/usr/bin/env bash
# The demo of scripts/run (scripts/demo-engine): every step's heading in order, each command
# followed by its answer, the hub found by discovery, the device on the controller with its
# USB path, the burst carried back byte for byte, the port free again and the orderly exit;
# status 0 and nothing of it left running. Then the same demo against a hub that refuses the
# device: it stops at that step with status 1, and again leaves nothing running, the daemon
# included. The demo makes its own namespaces; where it cannot, this test is skipped.
#   engine_demo.sh <project root> <build dir> [MiB of the burst, 64 as scripts/run has it]
set -uo pipefail
. "$(dirname "$0")/common.sh"
root=$1 build=$2 burst_mib=${3:-64}
burst_bytes=$((burst_mib << 20))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Every process the demo starts inherits the mark, the daemon too; this shell does not.
mark=engine-demo-$$-$RANDOM
left_behind() { grep -lsa "RMXU_DEMO_MARK=$mark" /proc/[0-9]*/environ; }
nothing_left() { wait_for 60 eval '[ -z "$(left_behind)" ]'; }
platform_mounts() { grep -c " /sys/devices/platform" /proc/self/mountinfo; }
# run_demo <build dir> <output file>: the demo's exit status in $status.
run_demo() {
  RMXU_DEMO_MARK=$mark "$root/scripts/demo-engine" "$1" "$burst_mib" >"$2" 2>&1
  status=$?
  [ "$status" != 77 ] || { cat "$2"; exit 77; }
}
out=$work/demo.out
has() { grep -qE -- "$1" "$out" || fail "no line matching: $1"; }
lacks() { ! grep -qE -- "$1" "$out" || fail "a line matching: $1"; }
# answered <request> <answer>: the line after the command is the answer.
answered() {
  [ "$(grep -A1 -xF "\$ rmxumanager-headless -t \"$1\"" "$out" | sed -n 2p)" = "$2" ] ||
    fail "$1: not answered \"$2\""
}

mounts_before=$(platform_mounts)
run_demo "$build" "$out"
[ "$status" = 0 ] || fail "exit status $status"
headings=(
  "The stage: the vhci_hcd stand-in, the demo hub over TLS, its multicast DNS announcement"
  "Start the engine: the starter returns once the engine is ready"
  "Name this client (hubs link once the client has an id)"
  "LIST: the hub found by multicast DNS discovery, its groups and devices"
  "Use the demo storage device"
  "The device on the virtual host controller, and the engine's view of it"
  "USB traffic: $burst_mib MiB bulk OUT and back IN, driven by the stand-in as the kernel would"
  "Release the device: the port is free again"
  "Stop the engine"
)
expected=$(for i in "${!headings[@]}"; do echo "== $((i + 1))/9 ${headings[i]}"; done)
[ "$(grep '^== ' "$out")" = "$expected" ] || fail "the headings: $(grep '^== ' "$out")"
has '^vhci_hcd stand-in \(vhcisim\): /sys/devices/platform/vhci_hcd\.0, 16 ports, 0 in use$'
has '^demo hub "Demo Hub" \(hubsim --model demo --tls\): TLS on 127\.0\.0\.1:[0-9]+, '
has '^the engine runs as a daemon \(process [0-9]+\), .*; multicast DNS discovery is on$'
answered "SET CLIENTID,rmxu-demo" OK
answered LIST " Remoxa Manager version 3.1.39.4 Client ID: rmxu-demo"
has '^ Demo Hub \(demo-hub\.local\.:[0-9]+\)$'
has '^        Demo Storage \(Demo Hub\.1001\) $'
has '^Autofind: enabled '
answered "CONNECT DEVICE,Demo Hub.1001" OK
has '^hub port sta spd dev      sockfd local_busid$'
has '^hs  0000 006 003 [0-9a-f]{8} [0-9]{6} 1-1$'
answered "DEVICE INFO,Demo Hub.1001" "ADDRESS: Demo Hub.1001"
has '^IN USE BY: YOU$'
has '^USB PATH: 1-1$'
has "^out ep 02 in ep 81 bytes out $burst_bytes in $burst_bytes errors 0 seconds [0-9.]+ MB/s [0-9.]+"
has "^$burst_mib MiB out and the same bytes back in: $((2 * burst_bytes)) bytes in [0-9.]+ s, [0-9.]+ MB/s"
answered "DISCONNECT DEVICE,Demo Hub.1001" OK
has '^hs  0000 004 000 00000000 000000 0-0$'
answered STOP OK
has '^the engine ended; its last log line: Remoxa service stopping\.$'
[ "$(tail -n 1 "$out")" = "Every step worked." ] || fail "last line: $(tail -n 1 "$out")"
# No log noise: none of the engine's log lines, nor of the simulated hub's.
lacks '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} '
lacks '^message type '
lacks 'FAILED'
nothing_left || fail "left running: $(left_behind)"
[ "$(platform_mounts)" = "$mounts_before" ] || fail "mounts over /sys/devices/platform: $(platform_mounts)"
[ "$failures" = 0 ] || cat "$out"

# A hub that refuses every bind of the device: the demo ends at the step that uses it, with the
# daemon, the hub and the stand-in running at that moment.
refusing=$work/refusing
mkdir -p "$refusing/headless" "$refusing/testbed/vhcisim" "$refusing/testbed/hubsim" \
  "$refusing/testbed/mdnsresponder"
for program in headless/rmxumanager-headless testbed/vhcisim/vhcisim \
  testbed/mdnsresponder/mdnsresponder; do
  ln -s "$(readlink -f "$build/$program")" "$refusing/$program"
done
printf '#!/bin/sh\nexec %s "$@" --bind-results 1001:-1\n' \
  "$(readlink -f "$build/testbed/hubsim/hubsim")" >"$refusing/testbed/hubsim/hubsim"
chmod 755 "$refusing/testbed/hubsim/hubsim"
out=$work/refused.out
run_demo "$refusing" "$out"
[ "$status" = 1 ] || fail "refused: exit status $status"
has '^== 5/9 Use the demo storage device$'
has '^FAILED at step 5: '
lacks '^== 6/9 '
lacks '^Every step worked\.$'
nothing_left || fail "refused: left running: $(left_behind)"
[ "$(platform_mounts)" = "$mounts_before" ] || fail "refused: mounts over /sys/devices/platform"

[ "$failures" = 0 ] || { cat "$out"; exit 1; }
echo "engine demo: all checks passed"
