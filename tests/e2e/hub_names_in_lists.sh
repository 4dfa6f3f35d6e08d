#!/usr/bin/env bash
# Names a hub chooses with control characters and blanks in them, as a script reading the
# reports meets them, beside a plain hub:
# - "Nl<line feed>Hub", whose device 1001 calls its product "Line1<line feed>Line2<carriage
#   return><escape>": every report keeps each item on its own line (the characters shown as
#   blanks), so no line begins with what follows a line feed;
# - "<three line feeds>Lead Hub", whose device 2003 calls its product "    Padded Device  ", and
#   a hub whose name is only a blank, a tab and an escape: the list shows no name with blanks
#   at either end, so each line keeps its depth, and every address it shows works in every word
#   that takes one (the hub's own name too);
# - "<tab>Duo" and "Duo<line feed>", which the list shows under one name: an address with that
#   name names neither;
# - "Twin", " Twin" and "Twin" again, whose devices 1001 are "Store 1" to "Store 3", and
#   "Co,mma": every group and device address that "LIST FULL" shows, typed back into
#   "GROUP INFO" or "DEVICE INFO", answers the report of the item on its own line (the hubs
#   that the name would not name again are addressed by number), and a name given through
#   "Store 2"'s address goes to that device alone;
# - "ADDRESS: Yard", whose storage and printer call their products "NAME: Evil" and
#   "PORTS: 1 2": names that begin with the reports' labels keep every item under its parent;
# - "Remoxa Manager version <version> Client ID: x", the words LIST's first line begins with
#   (the version as LIST shows it), linked after "Plain Hub": it keeps its own items too.
# "LIST JSON" stays one JSON object with one key for each hub, group and device. Runs in
# private namespaces (in_private_sysfs.sh --init).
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
hub_out=lead serve_hub --model demo --tls --name $'\n\n\nLead Hub' --serial LEAD-0001 --firmware 4.2.1 \
  --device-product "2003:    Padded Device  "
port_lead=$port
hub_out=blank serve_hub --model demo --tls --name $' \t\e' --serial BLANK-0001
port_blank=$port
hub_out=duo_tab serve_hub --model demo --tls --name $'\tDuo' --serial DUO-0001
port_duo_tab=$port
hub_out=duo_nl serve_hub --model demo --tls --name $'Duo\n' --serial DUO-0002
port_duo_nl=$port
hub_out=twin1 serve_hub --model demo --tls --name Twin --serial TWIN-0001 --device-product "1001:Store 1"
port_twin1=$port
hub_out=twin2 serve_hub --model demo --tls --name ' Twin' --serial TWIN-0002 --device-product "1001:Store 2"
port_twin2=$port
hub_out=twin3 serve_hub --model demo --tls --name Twin --serial TWIN-0003 --device-product "1001:Store 3"
port_twin3=$port
hub_out=comma serve_hub --model demo --tls --name Co,mma --serial COMMA-0001
port_comma=$port
hub_out=yard serve_hub --model demo --tls --name "ADDRESS: Yard" --serial YARD-0001 \
  --device-product "1001:NAME: Evil" --device-product "2003:PORTS: 1 2"
port_yard=$port
export HOME=$work/home
mkdir -p "$HOME/.Remoxa"
ready_client_certificate "$HOME/.Remoxa"
start_engine
ask LIST
version=$(sed -n '1s/^.Remoxa Manager version \([^ ]*\) Client ID: .*$/\1/p' <<<"$answer")
[ -n "$version" ] || fail "LIST: no version in its first line: [$answer]"
header_hub="Remoxa Manager version $version Client ID: x"
hub_out=header serve_hub --model demo --tls --name "$header_hub" --serial HEADER-0001
port_header=$port
for hub_port in "$port_odd" "$port_plain" "$port_lead" "$port_blank" "$port_duo_tab" "$port_duo_nl" \
  "$port_twin1" "$port_twin2" "$port_twin3" "$port_comma" "$port_yard" "$port_header"; do
  expect "KNOWN HUB ADD,127.0.0.1:$hub_port" 0 OK
done
expect "SET CLIENTID,client-e2e" 0 OK
# Every hub has reported its devices, the keyboard among the last (however its hub is shown).
hubs=12
all_listed() { ask LIST && [ "$status" = 0 ] && [ "$(grep -c "Demo Keyboard (" <<<"$answer")" = "$hubs" ]; }
wait_for 120 all_listed || fail "LIST never showed every hub: [$answer]"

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

# shows <request> <pattern...>: the request succeeds and, for each pattern, a line of its
# answer matches it (grep -E).
shows() {
  local request=$1 pattern
  shift
  ask "$request"
  [ "$status" = 0 ] || { fail "$request: status $status, answer [$answer]"; return; }
  for pattern in "$@"; do
    grep -qE -- "$pattern" <<<"$answer" || fail "$request: no line $pattern: [$answer]"
  done
}
# The list shows every name without blanks at either end, so that each line keeps its depth
# and each address reads as it is typed; a name of nothing but blanks and control characters
# shows as nothing, its items addressed by number as those of a hub without a name.
shows LIST "^ Nl Hub \(127\.0\.0\.1:$port_odd\)$" "^        Line1 Line2 \(Nl Hub\.1001\) $" \
  "^ Lead Hub \(127\.0\.0\.1:$port_lead\)$" "^    Bench \(Lead Hub\.1\) $" \
  "^        Demo Storage \(Lead Hub\.1001\) $" "^    Printers \(Lead Hub\.2\) $" \
  "^        Padded Device \(Lead Hub\.2003\) $" "^  \(127\.0\.0\.1:$port_blank\)$" \
  "^    Bench \([0-9]+\) $" "^        Demo Storage \([0-9]+\) $"
[ "$(grep -c "^ Duo (127\.0\.0\.1:" <<<"$answer")" = 2 ] || fail "LIST: the two hubs shown as Duo: [$answer]"
# The blank hub's storage, up to the next hub's line.
blank_device=$(sed -n "/^  (127\.0\.0\.1:$port_blank)\$/,/^ [^ ]/s/^        Demo Storage (\([0-9]*\)) \$/\1/p" <<<"$answer")
shows "DEVICE INFO,$odd_name.1001" "^PRODUCT: Line1 Line2  $" "^ADDRESS: Nl Hub\.1001$"
shows "HUB INFO,$odd_name" "^NAME: Nl Hub$"

# One JSON object, one key for each hub, group and device, the names as the list shows them;
# of two hubs shown under one name, the second is keyed "Duo #2".
ask "LIST JSON"
[ "$status" = 0 ] || fail "LIST JSON: status $status"
python3 -c '
import json, sys
document = json.loads(sys.stdin.read())
ports = dict(arg.split("=") for arg in sys.argv[2:])
def objects(parent):
    return {key: value for key, value in parent.items() if isinstance(value, dict)}
def devices(hub):
    return sorted(name for group in objects(document[hub]).values() for name in objects(group))
header_hub = sys.argv[1]
assert sorted(document) == sorted(["", "ADDRESS: Yard", "Co,mma", "Duo", "Duo #2", "Lead Hub",
                                   "Nl Hub", "Plain Hub", "Twin", "Twin #2", "Twin #3",
                                   header_hub]), sorted(document)
for hub in document:
    assert sorted(objects(document[hub])) == ["Bench", "Printers"], (hub, document[hub])
    assert len(devices(hub)) == 3, (hub, document[hub])
assert sorted(document[duo]["PORT"] for duo in ("Duo", "Duo #2")) == sorted((ports["duo_tab"], ports["duo_nl"]))
for hub in ("", "ADDRESS: Yard", "Lead Hub", "Nl Hub", "Plain Hub", header_hub):
    assert document[hub]["PORT"] == ports[hub], (hub, document[hub])
assert devices("Nl Hub") == ["Demo Keyboard", "Demo Printer", "Line1 Line2"], devices("Nl Hub")
assert devices("Plain Hub") == ["Demo Keyboard", "Demo Printer", "Demo Storage"], devices("Plain Hub")
assert devices("Lead Hub") == ["Demo Keyboard", "Demo Storage", "Padded Device"], devices("Lead Hub")
assert document["Nl Hub"]["Bench"]["Line1 Line2"]["PRODUCT"] == "Line1 Line2", document["Nl Hub"]
assert devices("ADDRESS: Yard") == ["Demo Keyboard", "NAME: Evil", "PORTS: 1 2"], devices("ADDRESS: Yard")
yard = document["ADDRESS: Yard"]
assert yard["NAME"] == "ADDRESS: Yard", yard
assert (yard["Bench"]["NAME: Evil"]["PRODUCT"], yard["Printers"]["PORTS: 1 2"]["PRODUCT"]) == \
    ("NAME: Evil", "PORTS: 1 2"), yard
padded = document["Lead Hub"]["Printers"]["Padded Device"]
assert (padded["ADDRESS"], padded["PRODUCT"]) == ("Lead Hub.2003", "Padded Device"), padded
' "$header_hub" "=$port_blank" "Lead Hub=$port_lead" "Nl Hub=$port_odd" "Plain Hub=$port_plain" \
  "ADDRESS: Yard=$port_yard" "$header_hub=$port_header" "duo_tab=$port_duo_tab" "duo_nl=$port_duo_nl" <<<"$answer" 2>"$work/json.err" ||
  fail "LIST JSON: $(tail -n 1 "$work/json.err"): [$answer]"

# Every group and device of "LIST FULL", as "<kind><tab><address><tab><report>" records ended
# by NUL: the address its line shows, which its report shows too, and the report that follows
# the line, its indent taken off.
ask "LIST FULL"
listed=$answer
python3 -c '
import sys
lines = sys.stdin.read().split("\n")
for at, line in enumerate(lines):
    for kind, indent in (("GROUP", 6), ("DEVICE", 10)):
        if at + 1 == len(lines) or not lines[at + 1].startswith(" " * indent + "ADDRESS: "):
            continue
        report = []
        for member in lines[at + 1:]:
            if not member:
                break
            report.append(member[indent:])
        address = report[0][len("ADDRESS: "):]
        assert line.endswith(" (%s) " % address), (line, address)
        sys.stdout.write("%s\t%s\t%s\0" % (kind, address, "\n".join(report)))
' <<<"$answer" >"$work/items" 2>"$work/items.err" || fail "LIST FULL: $(tail -n 1 "$work/items.err"): [$answer]"
items=0
while IFS=$'\t' read -r -d '' kind address report; do
  items=$((items + 1))
  ask "$kind INFO,$address"
  [ "$status" = 0 ] && [ "$answer" = "$report" ] ||
    fail "$kind INFO,$address: status $status, answer [$answer]; the list shows [$report]"
  [[ $report == *$'\nPRODUCT: Store 2\n'* ]] && store2=$address
done <"$work/items"
[ "$items" = $((hubs * 5)) ] || fail "LIST FULL: $items groups and devices"
[ "$(grep -c "(Twin\.1001)" <<<"$listed")" = 1 ] || fail "LIST FULL: Twin.1001 shown for other hubs: [$listed]"
expect "DEVICE NAME,${store2:-},Local" 0 OK
ask LIST
[ "$(grep -c '"Local"' <<<"$answer")" = 1 ] && grep -qE '^        Store 2 "Local" \([0-9]+\) $' <<<"$answer" ||
  fail "DEVICE NAME,${store2:-}: [$answer]"

# An address as the list shows it names its item in the words that take a device, a group or a
# hub (each form goes through one parser, so one or two words of each): the report words answer
# for that very item, the others as they do for any hub.
shows "DEVICE INFO,Lead Hub.2003" "^ADDRESS: Lead Hub\.2003$" "^PRODUCT:     Padded Device  $"
shows "GROUP INFO,Lead Hub.2" "^ADDRESS: Lead Hub\.2$"
shows "HUB INFO,Lead Hub" "^PORT: $port_lead$"
shows "DEVICE INFO,Nl Hub.1001" "^ADDRESS: Nl Hub\.1001$"
shows "HUB INFO,nl hub" "^PORT: $port_odd$"
shows "DEVICE INFO,$blank_device" "^ADDRESS: $blank_device$"
expect "CONNECT DEVICE,Lead Hub.1001" 0 OK
expect "CONNECT GROUP,Lead Hub.2" 0 OK
# Local names given through the shown addresses; control characters at their ends are not
# shown. The hub's rule is found again by the engine, from the name as typed.
expect "DEVICE NAME,Lead Hub.1001,"$'\e'"Store"$'\e' 0 OK
expect "GROUP NAME,Lead Hub.1,"$'\e'"Desk"$'\e' 0 OK
expect "HUB NAME,Lead Hub:$port_lead,"$'\e'"Lead Local"$'\e' 0 OK
expect "AUTOCONNECT GROUP,Lead Hub.1" 0 OK
expect "AUTOCONNECT HUB,Nl Hub" 0 OK
shows LIST "^ Lead Hub \"Lead Local\" \(127\.0\.0\.1:$port_lead\)$" \
  "^\*   Bench \"Desk\" \(Lead Hub\.1\) " "^\+       Demo Storage \"Store\" \(Lead Hub\.1001\) " \
  "^\*Nl Hub \(127\.0\.0\.1:$port_odd\)$"
expect "AUTOCONNECT CLEAR HUB,Nl Hub" 0 OK

# Two hubs that only show one name: the name names neither.
expect "DEVICE INFO,Duo.1001" 2 "ERROR: invalid address"
expect "GROUP INFO,Duo.1" 2 "ERROR: invalid address"
expect "HUB INFO,Duo" 2 "ERROR: invalid address"
stop_engine

[ "$failures" = 0 ]
