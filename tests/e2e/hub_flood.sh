#!/usr/bin/env bash
# A hub that, once linked, floods the headless engine with what it may send unasked: device
# and group unbind answers with an error, and device and group records. What waits for the
# engine's main thread is bounded, so its memory stays within a bound, commands are answered
# during and after the flood, the newest record of every device and group is the one shown,
# and the log counts what was dropped (or, when the engine kept up, holds every unbind error).
# Runs in private namespaces (in_private_sysfs.sh --init).
#   hub_flood.sh <rmxumanager-headless> <vhcisim> <hubsim> <messages of each kind>
set -uo pipefail
. "$(dirname "$0")/common.sh"
skip_outside_private_namespaces
headless=$1 vhcisim=$2 hubsim=$3 each=$4
begin_engine_script

mount_stand_in
serve_hub --model demo --tls --flood "device-unbind-errors:$each" --flood "group-unbind-errors:$each" \
  --flood "device-records:$each" --flood "group-records:$each"
export HOME=$work/home
mkdir -p "$HOME/.Remoxa"
ready_client_certificate "$HOME/.Remoxa"

# A sanitizer's quarantine of freed memory would hide the engine's own peak. The log holds the
# whole flood (64 MiB before it turns over), so that no record of it is turned over unread.
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=4 start_engine -S 65536
expect "KNOWN HUB ADD,127.0.0.1:$port" 0 OK
expect "SET CLIENTID,client-e2e" 0 OK

# The newest record of each of the hub's devices and groups carries one of the flood's last
# numbers; until the engine has taken them all, an older one shows.
newest_shown() {
  local kind=$1 items n
  items=$(grep -c "$kind flood " <<<"$answer")
  [ "$items" -gt 0 ] || return 1
  for ((n = each - items + 1; n <= each; n++)); do
    grep -q "$kind flood $n\b" <<<"$answer" || return 1
  done
}
# The group records come last: once the newest of each is shown, the engine has handled, held
# back or dropped everything before them, and logged what it dropped.
flood_over() {
  ask LIST && [ "$status" = 0 ] && newest_shown Device && newest_shown Group
}
# Commands are answered while the hub floods: each LIST within the client's own time limit.
lists=0
until flood_over; do
  [ "$status" = 0 ] || fail "LIST during the flood: status $status [$answer]"
  lists=$((lists + 1))
  [ "$lists" -lt 1200 ] || { fail "the flood did not end in the engine: $answer"; break; }
  sleep 0.05
done
expect VERSION 0 3.1.39.4

# Whether the engine falls behind depends on how the machine shares its cores: when it does,
# what it dropped is logged with the hub's name; when it never does, it logged every unbind
# error the hub sent (its own record of each device's, and the text of each).
record=$(grep -m 1 "sent messages faster than they could be handled" "$work/log.txt")
if [ -n "$record" ]; then
  grep -q "Hub 'Demo Hub' at 127.0.0.1:$port sent messages faster than they could be handled: [0-9]* dropped" <<<"$record" ||
    fail "the record of what was dropped: [$record]"
else
  for text in "Device 1001 UNBOUND from connection [0-9]+ \(error -1\)" "There was an error unsharing this device" \
    "There was an error unsharing this group"; do
    logged=$(grep -cE "$text" "$work/log.txt")
    [ "$logged" = "$each" ] || fail "nothing dropped, yet \"$text\" logged $logged times, not $each"
  done
fi
peak=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB$/\1/p' "/proc/$engine/status")
echo "engine's peak memory: $((peak / 1024)) MiB over $((4 * each)) hub messages"
# Without the bounds the engine held everything the hub sent: 91 MiB in an optimised build for
# 25,000 messages of each kind, and several times that in the sanitizer's.
[ "$peak" -lt $((128 * 1024)) ] || fail "the engine's peak memory was $((peak / 1024)) MiB"
stop_engine

[ "$failures" = 0 ]
