#!/usr/bin/env bash
# Several hubs flood the headless engine with unbind errors, each of which is a log record and
# a text to show, while a quiet hub is asked for a password-locked device. The quiet hub's
# "password required" answer has a share of the engine's bound of waiting hub messages that
# the floods cannot take: the engine answers it with the saved password, the device comes into
# use, and nothing of the quiet hub is logged as dropped. (Whether the floods fill the bound
# depends on how far the machine lets the main thread fall behind; this shows that the answer
# arrives either way.) Runs in private namespaces (in_private_sysfs.sh --init).
#   quiet_hub_answer.sh <rmxumanager-headless> <vhcisim> <hubsim> <flooding hubs> <messages of each kind>
set -uo pipefail
. "$(dirname "$0")/common.sh"
skip_outside_private_namespaces
headless=$1 vhcisim=$2 hubsim=$3 flooders=$4 each=$5
begin_engine_script

mount_stand_in
flood_ports=()
for ((i = 1; i <= flooders; i++)); do
  hub_out=flood$i serve_hub --model demo --tls --name "Flood Hub $i" --serial "FLOOD-$i" \
    --flood "device-unbind-errors:$each" --flood "group-unbind-errors:$each"
  flood_ports+=("$port")
done
hub_out=quiet serve_hub --model demo --tls --name "Quiet Hub" --serial QUIET-1 --device-password 1002:secret
quiet_port=$port
export HOME=$work/home
mkdir -p "$HOME/.Remoxa"
ready_client_certificate "$HOME/.Remoxa"
# Saved in clear, as an earlier version kept it: the engine answers the hub's password request
# by itself.
printf '[General]\nPresavedPasswords=QUIET-1.1002,secret\n' >"$HOME/.Remoxa/rmxu.ini"

ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=4 start_engine -S 65536
expect "KNOWN HUB ADD,127.0.0.1:$quiet_port" 0 OK
for flood_port in "${flood_ports[@]}"; do expect "KNOWN HUB ADD,127.0.0.1:$flood_port" 0 OK; done
expect "SET CLIENTID,client-e2e" 0 OK

wait_for 120 answer_has LIST "^ +Demo Keyboard \(Quiet Hub\.1002\) $" || fail "the quiet hub's device is not listed: [$answer]"
# The floods start as each hub logs in; the bind goes out while they run.
wait_for 120 grep -q "Hub 'Flood Hub $flooders'" "$work/log.txt" || true
ask "CONNECT DEVICE,Quiet Hub.1002"
echo "CONNECT DEVICE during the floods: status $status [$answer]"
wait_for 300 grep -qE "^device password address 1002 digest (5ebe2294ecd0e0f08eab7690d2a6ee69|5EBE2294ECD0E0F08EAB7690D2A6EE69)$" "$work/quiet.out" ||
  fail "the engine never answered the quiet hub's password request: $(grep "device password" "$work/quiet.out")"
wait_for 300 answer_has LIST "^ +Demo Keyboard \(Quiet Hub\.1002\) \(In-use by you\)$" ||
  fail "the quiet hub's device did not come into use: [$answer]"
grep -q "Sending presaved password for device 1002" "$work/log.txt" || fail "no saved password sent"

dropped=$(grep "Hub 'Quiet Hub' .*dropped" "$work/log.txt")
[ -z "$dropped" ] || fail "the quiet hub lost messages: [$dropped]"
floods=$(grep -c "Hub 'Flood Hub [0-9]*' at 127.0.0.1:[0-9]* sent messages faster than they could be handled" "$work/log.txt")
echo "records of what the flooding hubs lost: $floods"
peak=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB$/\1/p' "/proc/$engine/status")
echo "engine's peak memory: $((peak / 1024)) MiB with $flooders flooding hubs of $((2 * each)) messages each"
stop_engine

[ "$failures" = 0 ]
