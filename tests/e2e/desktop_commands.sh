#!/usr/bin/env bash
# The desktop program's commands and prompts as its users see them: the real program with its
# own engine and a simulated TLS hub (firmware 4.2.1, one device behind a password), a client
# key that needs a password, on a virtual display with a window manager and a session bus,
# read and driven through the accessibility bus and the keyboard. The key's password asked at
# start and answered; the hub, group and device context menus (menu key) with their labels
# and states; a hub renamed through its prompt, in the tree and in the engine's LIST; the
# About box; the device password refused and then accepted, which uses the device; SIGTERM
# with the key's password prompt open and "EXIT" with a rename prompt open. Screenshots of the
# key moments go to the directory given. Runs in private namespaces
# (in_private_sysfs.sh --init) under its own session bus.
#   desktop_commands.sh <rmxumanager> <rmxumanager-headless> <vhcisim> <hubsim> <screenshot dir>
set -uo pipefail
desktop=$1 headless=$2 vhcisim=$3 hubsim=$4 shots=$5
. "$(dirname "$0")/desktop_common.sh"
desktop_session "$@"
desktop_start 8

start_hub hub --firmware 4.2.1 --device-password 1002:secret
export HOME=$work/home
settings=$HOME/.Remoxa/rmxu.ini
mkdir -p "$HOME/.Remoxa"
# The client's certificate and its key, encrypted, in one file as the engine reads it.
key_file=$work/client.pem
openssl req -x509 -newkey rsa:2048 -subj /CN=desk-e2e -days 30 -passout pass:keypass \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null || fail "openssl could not make the key"
cat "$work/cert.pem" "$work/key.pem" >"$key_file"
printf '[Settings]\nClientId=desk-e2e\nManualHubs=127.0.0.1:%s\n[General]\nSSLClientCert=%s\n' \
  "$port" "$key_file" >"$settings"

# answer_key_password <password>: the masked prompt for the client key, answered with OK.
answer_key_password() {
  local prompt
  prompt=$(atspi dialog "Remoxa Manager") || { fail "no key password prompt"; return 1; }
  grep -q "Enter the SSL certificate password:" <<<"$prompt" || { fail "key prompt [$prompt]"; return 1; }
  atspi type "Remoxa Manager" "$1" && atspi press "Remoxa Manager" OK
}
prompt_gone() { ! atspi dialog "$1" 1 >/dev/null; }
# menu_of <pane line>: walks the tree to the item and opens its context menu with the menu
# key; prints the menu's items.
menu_of() {
  open_tree || return 1
  walk_to "$1" || return 1
  keys Menu
  atspi popup
}

# The key's password, asked at start and answered, lets the hub's TLS start go on.
start_window first
answer_key_password keypass || fail "key password"
shot key-password-answered
atspi wait-labels "1|Active (secure)" || fail "the hub is not active: $(atspi labels)"
wait_for 60 hub_says hub "client logged in" || fail "the hub saw no login: $(cat "$work/hub.out")"

# The hub's menu; its name changed through the prompt reaches the tree and the engine.
items=$(menu_of "Name:|Demo Hub")
[ "$items" = "Open Web UI|enabled
Assign Local Name|enabled
Add to Known Hubs|enabled
Hide Hub|enabled" ] || fail "hub menu [$items]"
shot hub-menu
atspi choose "Assign Local Name" || fail "rename hub"
prompt=$(atspi dialog "Remoxa Manager")
grep -q "Please enter a local name for this USB Hub" <<<"$prompt" || fail "rename prompt [$prompt]"
atspi type "Remoxa Manager" "Bench Hub" || fail "typing the name"
shot rename-prompt
atspi press "Remoxa Manager" OK || fail "OK"
list_renamed() { ask LIST; grep -q "^ Demo Hub \"Bench Hub\" (127\.0\.0\.1:$port)$" <<<"$answer"; }
wait_for 60 list_renamed || fail "LIST after the rename: [$answer]"
atspi wait-labels "Local Name:|Bench Hub" 30 || fail "the pane does not show the name: $(atspi labels)"

# The group's menu on a hub with firmware above 4.2.0; the device's in a free group.
items=$(menu_of "Group Name:|Bench")
[ "$items" = "Connect to Group|enabled
Enable Auto Connect|enabled
Assign Local Name|enabled
Power Cycle Group|enabled" ] || fail "group menu [$items]"
shot group-menu
xdotool key Escape
items=$(menu_of "Product:|Demo Keyboard")
[ "$items" = "Connect to Group|enabled
Assign Local Name|enabled
Power Cycle Device|enabled" ] || fail "device menu [$items]"
shot device-menu

# Using the group asks for the keyboard's password: a wrong one is refused and asked again,
# the right one uses the device.
# The prompt names the device and the hub, by its new local name.
title="Please enter the password to use this device - Demo Keyboard (Bench Hub)"
atspi choose "Connect to Group" || fail "connect"
atspi type "$title" wrong || fail "wrong password"
shot device-password
atspi press "$title" OK || fail "OK"
# The refused password brings a new prompt, whose field is empty again.
fresh_prompt() {
  local text
  text=$(atspi entry "$title" 1) && [ -z "$text" ]
}
wait_for 120 fresh_prompt || fail "the password was not asked again"
atspi type "$title" secret || fail "the right password"
atspi press "$title" OK || fail "OK"
wait_for 60 ports_used 2 || fail "the device was not used: ports [$(ports_in_use)]"
list_used() { ask LIST; grep -q "Demo Keyboard (Demo Hub\.1002) (In-use by you)$" <<<"$answer"; }
wait_for 60 list_used || fail "LIST after the password: [$answer]"

# The About box.
atspi click Help About || fail "About"
about=$(atspi dialog About)
grep -q "label: Manager Version 3.1.39.4" <<<"$about" || fail "about box [$about]"
grep -q "label: X Desktop: " <<<"$about" || fail "about box [$about]"
shot about
atspi press About Close || fail "Close"
wait_for 60 prompt_gone About || fail "the About box stayed"

# "EXIT" over the command socket with a rename prompt open ends the program in order.
items=$(menu_of "Product:|Demo Keyboard")
atspi choose "Assign Local Name" || fail "rename device"
atspi dialog "Remoxa Manager" >/dev/null || fail "no rename prompt"
atspi type "Remoxa Manager" "half typed"
expect EXIT 0 OK
ended first 0
grep -q "half typed" "$settings" && fail "the half-typed name was stored: $(cat "$settings")"

# SIGTERM with the key's password prompt open ends the program in order.
start_window second
atspi dialog "Remoxa Manager" >/dev/null || fail "no key password prompt at the second start"
kill -TERM "$window"
ended second 0
[ "$failures" = 0 ]
