#!/usr/bin/env bash
# Names a hub chooses with control characters in them, as a script reading the reports meets
# them: one hub named "Nl<line feed>Hub" whose device 1001 calls its product
# "Line1<line feed>Line2<carriage return><escape>", beside a plain hub. Every report keeps each
# item on its own line (the characters shown as blanks), so no line begins with what follows a
# line feed, and "LIST JSON" stays one JSON object that holds both hubs' devices. The hub's own
# name still addresses it. Runs in private namespaces (in_private_sysfs.sh --init).
#   hub_names_in_lists.sh <rmxumanager-headless> <vhcisim> <hubsim>
set -uo pipefail
. "$(dirname "$0")/common.sh"
skip_outside_private_namespaces
headless=$1 vhcisim=$2 hubsim=$3
begin_engine_script

odd_name=$'Nl\nHub'
odd_product=$'Line1\nLine2\r\e'
mount_stand_in
hub_out=odd serve_hub --model demo --tls --name "$odd_name" --device-product "1001:$odd_product"
port_odd=$port
hub_out=plain serve_hub --model demo --tls --name "Plain Hub" --serial PLAIN-0001
port_plain=$port
export HOME=$work/home
mkdir -p "$HOME/.Remoxa"
start_engine
expect "KNOWN HUB ADD,127.0.0.1:$port_odd" 0 OK
expect "KNOWN HUB ADD,127.0.0.1:$port_plain" 0 OK
expect "SET CLIENTID,client-e2e" 0 OK
# Both hubs have reported their last device (however its hub's name is shown).
both_listed() { ask LIST && [ "$status" = 0 ] && [ "$(grep -c "Demo Printer (" <<<"$answer")" = 2 ]; }
wait_for 120 both_listed || fail "LIST never showed both hubs: [$answer]"

# no_stray_lines <request>: the answer has no line that begins with the text after a line
# feed of a name, nor any control character but the line feeds that end its lines.
no_stray_lines() {
  ask "$1"
  [ "$status" = 0 ] && [ -n "$answer" ] || { fail "$1: status $status, answer [$answer]"; return; }
  grep -nE '^ *(Hub|Line2)' <<<"$answer" >"$work/stray" && fail "$1: lines begin with a name's second part: $(cat "$work/stray")"
  LC_ALL=C grep -nP '[\x00-\x09\x0b-\x1f\x7f]' <<<"$answer" >"$work/stray" &&
    fail "$1: control characters in lines: $(od -c "$work/stray" | sed -n 1,20p)"
}
for request in LIST "LIST FULL" "HUB INFO,$odd_name" "DEVICE INFO,$odd_name.1001" "GROUP INFO,$odd_name.1"; do
  no_stray_lines "$request"
done
answer_has LIST "^ Nl Hub \(127\.0\.0\.1:$port_odd\)$" && answer_has LIST "^        Line1 Line2   \(Nl Hub\.1001\) $" ||
  fail "LIST: the odd hub's lines: [$answer]"
answer_has "DEVICE INFO,$odd_name.1001" "^PRODUCT: Line1 Line2  $" && answer_has "DEVICE INFO,$odd_name.1001" "^ADDRESS: Nl Hub\.1001$" ||
  fail "DEVICE INFO: [$answer]"
answer_has "HUB INFO,$odd_name" "^NAME: Nl Hub$" || fail "HUB INFO: [$answer]"

# One JSON object, each hub's devices under its own key, the names as the text reports show them.
ask "LIST JSON"
[ "$status" = 0 ] || fail "LIST JSON: status $status"
python3 -c '
import json, sys
document = json.loads(sys.stdin.read())
def devices(hub):
    return sorted(name for group in document[hub].values() if isinstance(group, dict)
                  for name, device in group.items() if isinstance(device, dict))
assert sorted(document) == ["Nl Hub", "Plain Hub"], sorted(document)
assert devices("Nl Hub") == ["Demo Keyboard", "Demo Printer", "Line1 Line2"], devices("Nl Hub")
assert devices("Plain Hub") == ["Demo Keyboard", "Demo Printer", "Demo Storage"], devices("Plain Hub")
assert document["Nl Hub"]["Bench"]["Line1 Line2"]["PRODUCT"] == "Line1 Line2", document["Nl Hub"]
' <<<"$answer" 2>"$work/json.err" || fail "LIST JSON: $(tail -n 1 "$work/json.err"): [$answer]"
stop_engine

[ "$failures" = 0 ]
