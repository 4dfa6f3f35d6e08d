#!/usr/bin/env bash
# A hub that reports ever new devices, each at an address never reported before, beside a
# plain hub. The engine keeps no more than 4096 devices of one hub: its memory stays within a
# bound, LIST keeps answering through the client with the plain hub's devices, and the records
# of new devices past the bound are logged as dropped with the hub's name.
# Runs in private namespaces (in_private_sysfs.sh --init).
#   hub_new_devices.sh <rmxumanager-headless> <vhcisim> <hubsim> <records of new devices>
set -uo pipefail
. "$(dirname "$0")/common.sh"
skip_outside_private_namespaces
headless=$1 vhcisim=$2 hubsim=$3 records=$4
bound=4096
begin_engine_script

mount_stand_in
# Over plain TCP (encryption off below) the simulator sends as fast as the engine reads. Once
# the new devices are sent, a round of records of the hub's own devices marks the flood's end.
hub_out=flood serve_hub --model demo --name "Flood Hub" --serial FLOOD-1 \
  --flood "new-device-records:$records" --flood device-records:4
flood_port=$port
hub_out=plain serve_hub --model demo --name "Plain Hub" --serial PLAIN-1
plain_port=$port
export HOME=$work/home
mkdir -p "$HOME/.Remoxa"

ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=4 start_engine
expect "CONFIG_WRITE_BOOL,/General/EncryptAll,0" 0 OK
expect "KNOWN HUB ADD,127.0.0.1:$plain_port" 0 OK
expect "KNOWN HUB ADD,127.0.0.1:$flood_port" 0 OK
expect "SET CLIENTID,client-e2e" 0 OK

# The engine shows the last record of the flood once it has handled everything before it.
wait_for 500 answer_has LIST "Device flood 4" || fail "the flood did not end in the engine"
# The records of what was dropped come at the first drop and at each doubling of the count.
logged=1
while [ $((logged * 2)) -le $((records - bound)) ]; do logged=$((logged * 2)); done
grep -q "Hub 'Flood Hub' at 127\.0\.0\.1:$flood_port reported more than $bound devices: $logged records of new devices dropped$" "$work/log.txt" ||
  fail "no record of $logged records of new devices dropped: $(grep -c "records of new devices dropped" "$work/log.txt") records"
ask LIST
[ "$status" = 0 ] || fail "LIST: status $status [$(head -c 300 <<<"$answer")]"
grep -qE "^ +Demo Storage \(Plain Hub\.1001\) $" <<<"$answer" || fail "LIST lacks the plain hub's devices: [$(head -c 300 <<<"$answer")]"
shown=$(grep -cE "\(Flood Hub\.[0-9]{4,}\) " <<<"$answer")
[ "$shown" -le "$bound" ] || fail "LIST shows $shown devices of the flooding hub"
echo "LIST: $shown devices of the flooding hub, $(wc -c <<<"$answer") bytes"
peak=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB$/\1/p' "/proc/$engine/status")
echo "engine's peak memory: $((peak / 1024)) MiB over $records records of new devices"
# Without the bound the model took a device for each: 140 MiB after two million records.
[ "$peak" -lt $((128 * 1024)) ] || fail "the engine's peak memory was $((peak / 1024)) MiB"
stop_engine

[ "$failures" = 0 ]
