#!/usr/bin/env bash
# The command words as a person types them: the headless engine runs as a daemon beside the
# controller stand-in and two simulated hubs on loopback, and every request goes through the
# command-line client, whose answer and exit status (0 OK or text, 1 FAILED, 2 ERROR) are
# both checked, as is what the hubs saw and what the settings file holds. "Demo Hub" is
# current firmware, refuses every bind of device 2003 and guards device 1002 with a password;
# "Other Hub" predates the typed power cycles. The settings folder is a small file system of
# its own, which the script fills up and makes read-only for a while. Runs in private
# namespaces (in_private_sysfs.sh --init), so that nothing leaves the machine.
#   command_words.sh <rmxumanager-headless> <vhcisim> <hubsim>
set -uo pipefail
. "$(dirname "$0")/common.sh"
skip_outside_private_namespaces
headless=$1 vhcisim=$2 hubsim=$3
begin_engine_script

# One LIST answer has a line matching each pattern.
list_shows() {
  local pattern
  ask LIST
  [ "$status" = 0 ] || return 1
  for pattern; do grep -qE -- "$pattern" <<<"$answer" || return 1; done
}
list_lacks() { answer_lacks LIST "$1"; }
# A line of the hub's output (hub_a or hub_b) matching the pattern (grep -E).
hub_says() { grep -qE -- "$2" "$work/$1.out"; }
logged_in_as() { hub_says hub_a "^client logged in: client id \"$1\"" && hub_says hub_b "^client logged in: client id \"$1\""; }
logins() { grep -h "logged in" "$work/hub_a.out" "$work/hub_b.out"; }
setting_is() { grep -qx "$1" "$home/.Remoxa/rmxu.ini"; }
# Regular expressions take these names literally.
quoted() { sed 's/[][\.*^$+?(){}|]/\\&/g' <<<"$1"; }

start_hub() {  # start_hub <name> <hubsim options...>: the port it listens on in $port
  local name=$1
  shift
  "$hubsim" --model demo --tls "$@" >"$work/$name.out" 2>&1 &
  pids+=($!)
  wait_for 60 hub_says "$name" "^listening on 127\.0\.0\.1:[0-9]+$" || fail "$name did not listen: $(cat "$work/$name.out")"
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/$name.out")
}
parses_as_xml() { xmllint --noout - 2>/dev/null; }

"$vhcisim" --control "$work/vhci.sock" >/dev/null &
pids+=($!)
start_hub hub_a --firmware 4.2.1 --bind-results 2003:-1 --device-password 1002:secret
port_hub_a=$port
start_hub hub_b --firmware 4.1.0 --serial OTHER-0002 --name "Other Hub"
port_hub_b=$port
wait_for 60 test -e /sys/devices/platform/vhci_hcd.0/attach || fail "the stand-in did not mount"
home=$work/home
settings=$home/.Remoxa
mkdir -p "$settings"
mount -t tmpfs -o size=1m tmpfs "$settings" || fail "cannot mount a tmpfs on the settings folder"
trap 'umount "$settings" 2>/dev/null; end_everything "$program"' EXIT
export HOME=$home
# A graphical session in the daemon's environment does not make it a desktop program.
XDG_SESSION_TYPE=x11 start_engine

# Known hubs are looked up at once, but linked only once there is a client id.
expect "KNOWN HUB ADD,127.0.0.1:$port_hub_a" 0 OK
expect "KNOWN HUB ADD,127.0.0.1:$port_hub_b" 0 OK
wait_for 60 answer_has "KNOWN HUB LIST" "^127\.0\.0\.1:$port_hub_a$" &&
  answer_has "KNOWN HUB LIST" "^127\.0\.0\.1:$port_hub_b$" ||
  fail "KNOWN HUB LIST: [$answer]"
expect "SET CLIENTID,client-e2e" 0 OK
wait_for 60 logged_in_as client-e2e || fail "SET CLIENTID: logins [$(logins)]"
wait_for 60 list_shows "^ Demo Hub \(127\.0\.0\.1:$port_hub_a\)$" "^ Other Hub \(127\.0\.0\.1:$port_hub_b\)$" \
  "^    Bench \(Demo Hub\.1\) $" "^        Demo Storage \(Demo Hub\.1001\) $" \
  "^        Demo Printer \(Other Hub\.2003\) $" || fail "LIST: [$answer]"
[ "$(head -n 1 <<<"$answer")" = " Remoxa Manager version 3.1.39.4 Client ID: client-e2e" ] ||
  fail "LIST header: [$answer]"
[ "$(tail -n 2 <<<"$answer")" = "Autofind: disabled  Use All Hub Addresses: disabled
Autoconnect All: disabled" ] || fail "LIST footer: [$answer]"
answer_has "LIST FULL" "MODEL: Demo Model" && answer_has "LIST FULL" "^ +Demo Keyboard \(Demo Hub\.1002\) $" ||
  fail "LIST FULL: [$answer]"

ask "GET FULL STATE"
[ "$status" = 0 ] && [ -n "$answer" ] && parses_as_xml <<<"$answer" ||
  fail "GET FULL STATE: status $status, not XML: [$answer]"

for request in "DEVICE INFO,Demo Hub.1001" "GROUP INFO,Demo Hub.1" "HUB INFO,Demo Hub" "HUB INFO,Other Hub"; do
  ask "$request"
  [ "$status" = 0 ] && [ -n "$answer" ] || fail "$request: status $status, answer [$answer]"
done

# Every word's answer to an address it cannot resolve, asked beside the cases below.
while IFS='|' read -r request error; do
  expect "$request" 2 "$error"
done >"$work/address_errors.out" <<'EOF' &
DEVICE INFO,nohub.1|ERROR: invalid address
DISCONNECT DEVICE,nohub.1|ERROR: invalid address
GROUP INFO,nohub.1|ERROR: invalid address
GROUP INFO,Demo Hub|ERROR: invalid address
DISCONNECT GROUP,nohub.1|ERROR: invalid address
HUB INFO,nohub|ERROR: invalid address
HUB INFO,Demo Hub.1|ERROR: invalid address
CONNECT DEVICE,nohub.1|ERROR: Invalid address
CONNECT DEVICE,Demo Hub.x|ERROR: Invalid address
DEVICE NAME,nohub.1,name|ERROR: Invalid address
GROUP NAME,nohub.1,name|ERROR: Invalid address
GROUP NAME,Demo Hub.0,name|ERROR: Invalid address
CONNECT GROUP,nohub.1|ERROR: Invalid address
CONNECT GROUP,Demo Hub.0|ERROR: Invalid address
CONNECT GROUP,Demo Hub.256|ERROR: Invalid address
CONNECT GROUP,Demo Hub|ERROR: Invalid address
ASSIGN PORT,nohub.1|ERROR: Invalid address
POWER CYCLE,nohub.1|ERROR: Invalid address
POWER CYCLE GROUP,nohub.1|ERROR: Invalid address
POWER CYCLE PORT,nohub.1|ERROR: Invalid address
AUTOCONNECT HUB,nohub|ERROR: Invalid address
AUTOCONNECT CLEAR HUB,nohub|ERROR: Invalid address
AUTOCONNECT GROUP,nohub.1|ERROR: Invalid address
AUTOCONNECT GROUP,Demo Hub.0|ERROR: Invalid address
AUTOCONNECT CLEAR GROUP,nohub.1|ERROR: Invalid address
POWER CYCLE GROUP,Other Hub.1|ERROR: Hub does not support this power cycle
POWER CYCLE PORT,Other Hub.1|ERROR: Hub does not support this power cycle
EOF
address_errors=$!
pids+=("$address_errors")

# A bind the hub refuses ends in FAILED once the wait runs out; the other cases go on.
started=$(date +%s%N)
("$headless" -t "CONNECT DEVICE,Demo Hub.2003" >"$work/refused.out" 2>&1; echo $? >"$work/refused.status"; date +%s%N >"$work/refused.end") &
refused=$!

expect "CONNECT DEVICE,Demo Hub.1001" 0 OK
list_shows "^        Demo Storage \(Demo Hub\.1001\) \(In-use by you\)$" || fail "CONNECT DEVICE: LIST [$answer]"
wait_for 60 hub_says hub_a "^message type 28 address 1001 " || fail "CONNECT DEVICE: no bind at the hub"
expect "CONNECT DEVICE,Demo Hub.1002,secret" 0 OK
wait_for 60 hub_says hub_a "^device password address 1002 digest (5ebe2294ecd0e0f08eab7690d2a6ee69|5EBE2294ECD0E0F08EAB7690D2A6EE69)$" ||
  fail "CONNECT DEVICE with a password: $(grep "device password" "$work/hub_a.out")"
expect "DISCONNECT DEVICE,Demo Hub.1001" 0 OK
expect "DISCONNECT DEVICE,Demo Hub.1002" 0 OK
unbound() { hub_says hub_a "^message type 38 address 1001 " && hub_says hub_a "^message type 38 address 1002 "; }
wait_for 60 unbound ||
  fail "DISCONNECT DEVICE: no unbinds at the hub"
list_shows "^        Demo Storage \(Demo Hub\.1001\) $" || fail "DISCONNECT DEVICE: LIST [$answer]"

expect "CONNECT GROUP,Demo Hub.1" 0 OK
list_shows "^    Bench \(Demo Hub\.1\) \(In-use by you\)$" || fail "CONNECT GROUP: LIST [$answer]"
expect "DISCONNECT GROUP,Demo Hub.1" 0 OK
list_shows "^    Bench \(Demo Hub\.1\) $" || fail "DISCONNECT GROUP: LIST [$answer]"
expect "CONNECT GROUP,Other Hub.1" 0 OK
expect "DISCONNECT ALL GROUPS" 0 OK
wait_for 60 list_shows "^    Bench \(Other Hub\.1\) $" || fail "DISCONNECT ALL GROUPS: LIST [$answer]"
wait_for 60 hub_says hub_b "^message type 81 address 1 " || fail "DISCONNECT ALL GROUPS: no unbind at the hub"

# Power cycles: the typed ones only on a hub whose firmware has them.
expect "POWER CYCLE,Demo Hub.1001" 0 OK
expect "POWER CYCLE GROUP,Demo Hub.1" 0 OK
expect "POWER CYCLE PORT,Demo Hub.2" 0 OK
# The device's port; then the group's or port's number with the type of cycle.
for cycle in "1001 action -1 value 0" "1 action -1 value 1" "2 action -1 value 2"; do
  wait_for 60 hub_says hub_a "^power control address $cycle$" ||
    fail "power cycles: no [$cycle] in [$(grep "power control" "$work/hub_a.out")]"
done

wait "$refused"
elapsed_ms=$((($(cat "$work/refused.end") - started) / 1000000))
[ "$(cat "$work/refused.status")" = 1 ] && [ "$(cat "$work/refused.out")" = FAILED ] ||
  fail "refused CONNECT DEVICE: status $(cat "$work/refused.status"), answer [$(cat "$work/refused.out")]"
[ "$elapsed_ms" -ge 3000 ] || fail "refused CONNECT DEVICE: FAILED after only $elapsed_ms ms"
wait_for 60 hub_says hub_a "^message type 28 address 2003 " || fail "refused CONNECT DEVICE: no bind at the hub"

# Autoconnect rules: a group rule makes the group used; markers follow the rules.
expect "AUTOCONNECT GROUP,Demo Hub.1" 0 OK
wait_for 60 list_shows "^\*   Bench \(Demo Hub\.1\) \(In-use by you\)$" "^\+       Demo Storage \(Demo Hub\.1001\)" ||
  fail "AUTOCONNECT GROUP: LIST [$answer]"
json_lists() {  # the detailed list as JSON that a JSON reader takes, naming the demo storage
  ask "LIST JSON" && [ "$status" = 0 ] && grep -q "Demo Storage" <<<"$answer" &&
    python3 -c 'import json, sys; assert json.load(sys.stdin)' <<<"$answer" 2>/dev/null
}
json_lists || fail "LIST JSON with autoconnect markers: [$answer]"
expect "AUTOCONNECT GROUP,Demo Hub.1" 0 OK
expect "AUTOCONNECT CLEAR GROUP,Demo Hub.1" 0 OK
wait_for 60 list_shows "^    Bench \(Demo Hub\.1\)" || fail "AUTOCONNECT CLEAR GROUP: LIST [$answer]"
expect "DISCONNECT GROUP,Demo Hub.1" 0 OK
expect "AUTOCONNECT HUB,Demo Hub" 0 OK
wait_for 60 list_shows "^\*Demo Hub \(127\.0\.0\.1:$port_hub_a\)$" "^\+   Printers \(Demo Hub\.2\)" ||
  fail "AUTOCONNECT HUB: LIST [$answer]"
expect "AUTOCONNECT CLEAR HUB,Demo Hub" 0 OK
wait_for 60 list_shows "^ Demo Hub \(127\.0\.0\.1:$port_hub_a\)$" "^    Printers \(Demo Hub\.2\)" ||
  fail "AUTOCONNECT CLEAR HUB: LIST [$answer]"
json_lists || fail "LIST JSON without markers: [$answer]"

# The on/off settings: a word alone flips, "on" twice leaves it on.
footer() { ask LIST && [ "$(tail -n 2 <<<"$answer" | tr '\n' '|')" = "$1" ]; }
expect AUTOFIND 0 OK
wait_for 60 footer "Autofind: enabled   Use All Hub Addresses: disabled|Autoconnect All: disabled|" ||
  fail "AUTOFIND: footer [$answer]"
expect AUTOFIND 0 OK
wait_for 60 footer "Autofind: disabled  Use All Hub Addresses: disabled|Autoconnect All: disabled|" ||
  fail "AUTOFIND again: footer [$answer]"
# Each request is answered after the flip that the one before it posted.
expect "AUTOFIND,on" 0 OK
expect "AUTOFIND,on" 0 OK
footer "Autofind: enabled   Use All Hub Addresses: disabled|Autoconnect All: disabled|" ||
  fail "AUTOFIND,on twice: footer [$answer]"
expect "AUTOFIND,off" 0 OK
expect USEALLHUBADDRS 0 OK
wait_for 60 footer "Autofind: disabled  Use All Hub Addresses: enabled|Autoconnect All: disabled|" ||
  fail "USEALLHUBADDRS: footer [$answer]"
expect USEALLHUBADDRS 0 OK
expect "AUTOCONNECT ALL" 0 OK
wait_for 60 footer "Autofind: disabled  Use All Hub Addresses: disabled|Autoconnect All: enabled|" ||
  fail "AUTOCONNECT ALL: footer [$answer]"
[ "${answer:0:1}" = "*" ] || fail "AUTOCONNECT ALL: header [$(head -n 1 <<<"$answer")]"
expect "AUTOCONNECT ALL" 0 OK
wait_for 60 footer "Autofind: disabled  Use All Hub Addresses: disabled|Autoconnect All: disabled|" ||
  fail "AUTOCONNECT ALL again: footer [$answer]"
expect "AUTOFIND IPV6" 0 OK
wait_for 60 setting_is "BonjourIPv6=0" || fail "AUTOFIND IPV6: $(grep BonjourIPv6 "$home/.Remoxa/rmxu.ini")"

expect "SET KEEPALIVES,0,5" 0 OK
setting_is "KeepAlivePeriod=1" && setting_is "KeepAliveTimeout=15" ||
  fail "SET KEEPALIVES: $(grep KeepAlive "$home/.Remoxa/rmxu.ini")"

# The pin of the hub's certificate, by its serial.
answer_has "CERTIFICATE LIST" "^DEMO-0001\.pem$" || fail "CERTIFICATE LIST: [$answer]"
expect "CERTIFICATE REMOVE,DEMO-0001.pem" 0 OK
answer_lacks "CERTIFICATE LIST" "DEMO-0001" || fail "CERTIFICATE REMOVE: list [$answer]"
expect "CERTIFICATE REMOVE,DEMO-0001.pem" 2 ERROR

ask "SUPPORT FILE"
prefix="rmxumanager_support.bin written to: "
archive="${answer#"$prefix"}/rmxumanager_support.bin"
[ "$status" = 0 ] && [ "${answer:0:${#prefix}}" = "$prefix" ] || fail "SUPPORT FILE: status $status, answer [$answer]"
# grep reads to the end: under pipefail, a writer cut off by an early exit would fail the pipe.
unzip -p "$archive" 2>/dev/null | tr -d '\r' | grep -F "Os: $(uname -s) $(uname -r) $(uname -m)" >/dev/null ||
  fail "SUPPORT FILE: no description of the client in $archive: $(unzip -l "$archive" 2>&1)"
versions=$(unzip -p "$archive" versions.txt 2>/dev/null | tr -d '\r')
grep -qx "Currently running headless." <<<"$versions" && grep -q "^Headless Version: 3\.1\.39\.4 " <<<"$versions" &&
  ! grep -q "^X Session" <<<"$versions" || fail "SUPPORT FILE: versions.txt [$versions]"

# A hidden hub's link closes; let back, it links again at the next lookup.
expect "HIDDEN HUB ADD,127.0.0.1:$port_hub_b" 0 OK
wait_for 60 list_lacks "Other Hub" || fail "HIDDEN HUB ADD: LIST [$answer]"
answer_has "HIDDEN HUB LIST" "^127\.0\.0\.1:$port_hub_b$" || fail "HIDDEN HUB LIST: [$answer]"
expect "HIDDEN HUB REMOVE,127.0.0.1:$port_hub_b" 0 OK
expect "REFRESH HUBS" 0 OK
wait_for 60 list_shows "^ Other Hub \(127\.0\.0\.1:$port_hub_b\)$" || fail "HIDDEN HUB REMOVE: LIST [$answer]"
expect "HIDDEN HUB LIST" 0 ""

# On a full disk a change is refused, by its word and as the desktop front end forwards it, and
# no list shows it; once there is room, an unrelated write does not store it either.
ask "GET FULL STATE"
demo_connection=$(xmllint --xpath 'string(//connection[@serverName="Demo Hub"]/@connectionId)' - <<<"$answer" 2>/dev/null)
[ -n "$demo_connection" ] || fail "GET FULL STATE: no connection of Demo Hub in [$answer]"
fill_disk() { dd if=/dev/zero of="$settings/filler" bs=4k >/dev/null 2>&1; }
fill_disk
full_disk_refused() {
  ask "$1"
  [ "$status" = 2 ] && [[ "$answer" == "ERROR: Cannot write the settings file $settings/rmxu.ini: "*": No space left on device" ]] ||
    fail "$1 on a full disk: status $status, answer [$answer]"
}
full_disk_refused "KNOWN HUB ADD,127.0.0.1:40093"
answer_lacks "KNOWN HUB LIST" "40093" || fail "KNOWN HUB LIST after a refused add: [$answer]"
full_disk_refused 'EVT,<HostPortPayload eventId="25" host="127.0.0.1" port="40093"/>'
answer_lacks "KNOWN HUB LIST" "40093" || fail "KNOWN HUB LIST after a refused forwarded add: [$answer]"
# A password the front end asks to save waits for the device's bind; saving it there is refused
# (no password key can be made), and recorded, and it waits on for the next bind.
expect "EVT,<AddressConnIdStringPayload eventId=\"89\" address=\"1002\" connectionId=\"$demo_connection\" string=\"secret\"/>" 0 OK
expect "CONNECT DEVICE,Demo Hub.1002,secret" 0 OK
wait_for 60 answer_has "SHOW LOG" "The password for device 1002 on connection $demo_connection waits for the device's next bind" ||
  fail "a password save refused at the bind: log [$answer]"
grep -q "The device password for DEMO-0001\.1002 is not saved, since it cannot be protected" <<<"$answer" ||
  fail "a password save refused at the bind is not recorded: log [$answer]"
rm "$settings/filler"
expect "DISCONNECT DEVICE,Demo Hub.1002" 0 OK
released_twice() { [ "$(grep -c "^message type 38 address 1002 " "$work/hub_a.out")" -ge 2 ]; }
wait_for 60 released_twice || fail "DISCONNECT DEVICE: no second unbind at the hub"
expect "CONNECT DEVICE,Demo Hub.1002,secret" 0 OK
wait_for 60 grep -qE "^PresavedPasswords=DEMO-0001\.1002,[A-Za-z0-9+/=]+$" "$settings/rmxu.ini" ||
  fail "the waiting password after the next bind: $(cat "$settings/rmxu.ini")"
expect "DISCONNECT DEVICE,Demo Hub.1002" 0 OK
expect "HIDDEN HUB ADD,10.1.1.1:5" 0 OK
setting_is "HiddenHubs=10.1.1.1:5" && ! grep -q 40093 "$settings/rmxu.ini" ||
  fail "the settings after a refused add: $(cat "$settings/rmxu.ini")"
# A reset that cannot delete the file keeps every setting.
mount -o remount,ro "$settings" || fail "cannot make the settings folder read-only"
expect CONFIG_RESET 2 "ERROR: Cannot delete the settings file $settings/rmxu.ini: Cannot remove $settings/rmxu.ini: Read-only file system; the settings are left as they were"
mount -o remount,rw "$settings" || fail "cannot make the settings folder writable again"
answer_has "KNOWN HUB LIST" "^127\.0\.0\.1:$port_hub_a$" || fail "KNOWN HUB LIST after a refused reset: [$answer]"

answer_has "SHOW LOG" "Using config at $(quoted "$home")/\.Remoxa/rmxu\.ini" || fail "SHOW LOG: [$answer]"
expect "CLEAR LOG" 0 OK
wait_for 60 answer_lacks "SHOW LOG" "Using config at" || fail "CLEAR LOG: [$answer]"

# Local names outlive the engine.
expect "DEVICE NAME,Demo Hub.1001,Stick One" 0 OK
expect "GROUP NAME,Demo Hub.1,Bench Two" 0 OK
expect "HUB NAME,Demo Hub,Lab Hub" 0 OK
named() {
  list_shows "^ Demo Hub \"Lab Hub\" \(127\.0\.0\.1:$port_hub_a\)$" "^    Bench \"Bench Two\" \(Demo Hub\.1\)" \
    "^        Demo Storage \"Stick One\" \(Demo Hub\.1001\)"
}
wait_for 60 named || fail "names: LIST [$answer]"
stop_engine
# A log larger than an answer may be: the answer is its newest lines.
for line in $(seq 1500); do printf 'filler line %04d %01000d\n' "$line" 0; done >>"$work/log.txt"
start_engine -S 2048
wait_for 60 named || fail "names after a restart: LIST [$answer]"
answer_lacks "KNOWN HUB LIST" "40093" || fail "KNOWN HUB LIST after a restart: [$answer]"
newest=$(tail -n 1 "$work/log.txt")
ask "SHOW LOG"
size=$(printf '%s' "$answer" | wc -c)
[ "$status" = 0 ] && [ "$size" -lt 1048576 ] && [ "$size" -gt 524288 ] ||
  fail "SHOW LOG of a large log: status $status, $size bytes"
grep -q "^filler line 1500 " <<<"$answer" && ! grep -q "^filler line 0001 " <<<"$answer" ||
  fail "SHOW LOG of a large log: not its newest lines"
# Its first line says that older lines were left out, and how much of them.
grep -qE '^\[[0-9]+ bytes of older lines not shown\]$' <<<"$(head -n 1 <<<"$answer")" ||
  fail "SHOW LOG of a large log: begins [$(head -c 100 <<<"$answer")]"
# Lines may have come since the log was read here, never before.
grep -qxF -- "$newest" <<<"$answer" && grep -qxF -- "$(tail -n 1 <<<"$answer")" <(tail -n 20 "$work/log.txt") ||
  fail "SHOW LOG of a large log: ends [$(tail -n 2 <<<"$answer")], the log [$(tail -n 2 "$work/log.txt")]"

# A write of what the file holds changes nothing there: on a full disk each word of it answers
# OK while an integer waits unflushed, and the integer reaches the file with the next write
# once there is room. The waiting value itself, flushed, is a change the full disk refuses.
expect "CONFIG_WRITE_INT,/General/MainFrameWidth,640,0" 0 OK
fill_disk
while read -r request; do expect "$request" 0 OK; done <<'EOF'
SET CLIENTID,client-e2e
CONFIG_WRITE_STRING,/Settings/ClientId,client-e2e
CONFIG_WRITE_BOOL,/General/BonjourIPv6,0
CONFIG_WRITE_INT,/Transport/KeepAliveTimeout,15,1
SET KEEPALIVES,0,5
EOF
full_disk_refused "CONFIG_WRITE_INT,/General/MainFrameWidth,640,1"
full_disk_refused "CONFIG_WRITE_STRING,/Settings/ClientId,client-three"
rm "$settings/filler"

# A new client id reaches the linked hubs at their next lookup: the word closes their links,
# and a refresh after the close links them again (its own refresh may come before the close).
expect "SET CLIENTID,client-two" 0 OK
setting_is "MainFrameWidth=640" || fail "the waiting integer after SET CLIENTID: $(cat "$settings/rmxu.ini")"
refreshed_as() { ask "REFRESH HUBS" && logged_in_as "$1" || { sleep 0.5; return 1; }; }
wait_for 60 refreshed_as client-two || fail "SET CLIENTID again: logins [$(logins)]"

expect "KNOWN HUB REMOVE ALL" 0 OK
no_known_hub() { ask "KNOWN HUB LIST" && [ "$status" = 0 ] && [ -z "$answer" ]; }
wait_for 60 no_known_hub || fail "KNOWN HUB REMOVE ALL: list [$answer]"
stop_engine

wait "$address_errors"
while read -r line; do fail "${line#FAIL: }"; done <"$work/address_errors.out"
[ "$failures" = 0 ]
