#!/usr/bin/env bash
# The desktop program as its users see it: the real program with its own engine, two
# simulated hubs it knows by address and the controller stand-in, on a virtual display with
# a window manager and a session bus, read and driven through the accessibility bus
# (desktop_atspi.py) and the keyboard. The window's title and menus; the hubs counted in the
# details pane; the hub tree walked by keyboard; a right-click on a hub opening one menu; the
# close box iconising; SHOW bringing the window back; a device used from the tree; a hub that
# goes away and a refresh; the exit question with a device in use; the window's place kept;
# the tray icon present and absent; SIGTERM and "EXIT" with the window up and with the
# client-id prompt open. Screenshots of the key moments go to the directory given. Runs in
# private namespaces (in_private_sysfs.sh --init) under its own session bus.
#   desktop_window.sh <rmxumanager> <rmxumanager-headless> <vhcisim> <hubsim> <screenshot dir>
set -uo pipefail
desktop=$1 headless=$2 vhcisim=$3 hubsim=$4 shots=$5
. "$(dirname "$0")/desktop_common.sh"
desktop_session "$@"
desktop_start 7
tray_window() { xdotool search --name '^panel$' 2>/dev/null | sed -n 1p; }

start_hub hub_a
port_a=$port
start_hub hub_b --name "Second Hub" --serial SECOND-0002
port_b=$port hub_b_pid=$hub_pid
export HOME=$work/home
settings=$HOME/.Remoxa/rmxu.ini
mkdir -p "$HOME/.Remoxa"
ready_client_certificate "$HOME/.Remoxa"
# The engine's own refresh (every 30 s at the least) would take a lost hub away before the
# test has seen it closed; an hour keeps it to the refreshes the test asks for.
printf '[Settings]\nClientId=desk-e2e\nManualHubs=127.0.0.1:%s,127.0.0.1:%s\n[General]\nAutoRefreshLookupPeriod=3600\n' \
  "$port_a" "$port_b" >"$settings"

# The window: its title, its menus as the layout names them.
start_window first
title=$(atspi title "Remoxa")
[ "$title" = "Remoxa® Manager - desk-e2e" ] || fail "title [$title]"
menus=$(atspi menus)
[ "$menus" = "File/Refresh
File/Preferences
File/Exit
Configure/Known Hubs...
Configure/Hidden Hubs...
Configure/Manage Hub credentials
Help/System Messages...
Help/Latency Graph
Help/Always on Top
Help/Create Support File...
Help/Online Manual
Help/About" ] || fail "menus [$menus]"

# Both hubs link; the summary counts them, and the tree, walked by keyboard, shows them in
# label order.
atspi wait-labels "2|Active (secure)" || fail "the two hubs are not active"
atspi wait-labels "Client ID|desk-e2e" || fail "summary"
open_tree || fail "focus"
walk_to "Name:|Demo Hub" || fail "first hub"
walk_to "Name:|Second Hub" || fail "second hub"
keys Home
shot two-hubs

# A real right-click on a hub item opens its menu, once: the tree reports a right-click and
# then a context-menu request for the same click. The hub's row is found by right-clicking
# down the tree from its top (the root item above the hubs has no menu); the click there is
# then made again, counting every menu that opens. A click selects its item, so each is made
# with the last item, the second hub, selected: the pane then tells at once which item the
# click reached.
read -r tree_x tree_y _ _ <<<"$(atspi tree-box)"
clicked_item() {
  shown=$(atspi labels)
  grep -qxF -e "Name:|Demo Hub" -e "Client ID|desk-e2e" <<<"$shown"
}
hub_menu=""
for dy in $(seq 4 6 120); do
  keys End
  atspi wait-labels "Name:|Second Hub" 10 || { fail "right-click: the second hub is not selected"; break; }
  click_x=$((tree_x + 90)) click_y=$((tree_y + dy))
  xdotool mousemove --sync "$click_x" "$click_y" click 3
  wait_for 10 clicked_item && grep -qxF "Name:|Demo Hub" <<<"$shown" || continue
  hub_menu=$(atspi popup)
  break
done
[ "$hub_menu" = "Open Web UI|enabled
Assign Local Name|enabled
Add to Known Hubs|enabled
Hide Hub|enabled" ] || fail "right-click: hub menu [$hub_menu]"
atspi wait-labels "Name:|Demo Hub" 10 || fail "right-click: the pane does not show the clicked hub"
shot hub-menu-by-right-click
xdotool key Escape
no_popup() { [ "$(atspi popups)" = 0 ]; }
wait_for 60 no_popup || fail "right-click: the menu stayed"
opened=$(atspi right-click "$click_x" "$click_y")
[ "$opened" = "1
$hub_menu" ] || fail "right-click: menus opened and the first one's items [$opened]"
keys Home

# The close box puts the window away but the program runs on; a second start asks it to
# show itself ("SHOW") and ends, and so does SHOW from the command line.
close_box() {
  xdotool windowactivate --sync "$(frame_id)" >/dev/null 2>&1
  xdotool key alt+F4
  atspi wait-state iconified yes || fail "$1: the close box did not iconise the window"
  kill -0 "$window" 2>/dev/null || fail "$1: the close box ended the program"
}
close_box first
"$desktop" >"$work/second-start.out" 2>&1
status=$?
[ "$status" = 0 ] && [ ! -s "$work/second-start.out" ] ||
  fail "second start: status $status, printed [$(cat "$work/second-start.out")]"
atspi wait-state iconified no || fail "the second start did not bring the window back"
close_box first
expect SHOW 0 OK
atspi wait-state iconified no || fail "SHOW did not bring the window back"

# A device used from the tree: the first device of the first hub's first group, by Enter;
# the group is free, so the whole group is used.
open_tree || fail "focus"
walk_to "Name:|Demo Hub" || fail "first hub"
walk_to "Product:|Demo Keyboard" || fail "the tree did not reach the device"
keys Return
wait_for 60 ports_used 2 || fail "using the group from the tree: ports [$(ports_in_use)]"
atspi wait-labels "Status:|You are using this device" || fail "the pane does not say the device is used"
shot device-in-use

# A hub that goes away stays, closed, until a refresh. Known no more, it is not looked up
# again by the refresh.
expect "KNOWN HUB REMOVE,127.0.0.1:$port_b" 0 OK
kill "$hub_b_pid"
keys Home
atspi wait-labels "1|Unable to connect" || fail "the lost hub is not shown closed: $(atspi labels)"
atspi wait-labels "1|Active (secure)" || fail "the other hub is not active: $(atspi labels)"
shot hub-lost
atspi click File Refresh || fail "Refresh"
no_closed_hub() { ! grep -q '^1|Unable to connect$' <<<"$(atspi labels)"; }
wait_for 60 no_closed_hub || fail "the refresh kept the closed hub: $(atspi labels)"

# Exit with a device in use asks first; no keeps the program, yes ends it. The window's
# place is kept.
xdotool windowmove --sync "$(frame_id)" 100 120
place() { xwininfo -id "$(frame_id)" | grep -E "Absolute upper-left|Width|Height"; }
placed=$(place)
atspi click File Exit || fail "Exit"
question=$(atspi dialog "Remoxa Manager")
grep -q "You are currently using USB devices." <<<"$question" || fail "exit question [$question]"
shot exit-question
atspi press "Remoxa Manager" No || fail "No"
question_gone() { ! atspi dialog "Remoxa Manager" 1 >/dev/null; }
wait_for 60 question_gone || fail "the question stayed"
kill -0 "$window" 2>/dev/null || fail "No ended the program"
keys ctrl+q
atspi press "Remoxa Manager" Yes || fail "Yes"
ended first 0
wait_for 60 ports_used 0 || fail "the exit left ports in use"
grep -q "^MainFrameX=" "$settings" || fail "no place kept: $(cat "$settings")"

# Started again, the window comes up where it was, as large as it was; SIGTERM ends it in
# order.
start_window second
atspi title "Remoxa" >/dev/null || fail "second start"
placed_again() { [ "$(place)" = "$placed" ]; }
wait_for 60 placed_again || fail "the window did not come up where it was: [$placed] -> [$(place)]"
kill -TERM "$window"
ended second 0

# Started with "-g" the window comes up iconised; "EXIT" over the command socket ends it.
start_window third -g
atspi title "Remoxa" >/dev/null || fail "third start"
atspi wait-state iconified yes || fail "-g: the window is not iconised"
wait_for 60 listening /tmp/rmxu_ipc/socket || fail "no command socket"
expect EXIT 0 OK
ended third 0

# With a system tray: the icon sits in it, a click on it brings the window back, and its
# menu shows and exits.
trayer --edge bottom --align right --widthtype pixel --width 64 --heighttype pixel --height 32 >/dev/null 2>&1 &
pids+=($!)
tray_shown() { [ -n "$(tray_window)" ]; }
wait_for 60 tray_shown || fail "trayer did not start"
start_window tray
atspi title "Remoxa" >/dev/null || fail "tray start"
icon_in_tray() { [ "$(xwininfo -children -id "$(tray_window)" | grep -c '^ *0x')" -ge 1 ]; }
wait_for 60 icon_in_tray || fail "no icon in the tray"
shot tray
close_box tray
icon=$(xwininfo -children -id "$(tray_window)" | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p' | sed -n 1p)
xdotool mousemove --window "$icon" 8 8 click 1
atspi wait-state iconified no || fail "tray: a click on the icon did not bring the window back"
xdotool mousemove --window "$icon" 8 8 click 3
items=$(atspi popup)
[ "$items" = "Show|enabled
Exit|enabled" ] || fail "tray menu [$items]"
atspi choose Exit || fail "tray Exit"
ended tray 0

# With the client-id prompt open: SIGTERM, then "EXIT" over the socket, end the program in
# order.
sed -i '/^ClientId=/d' "$settings"
for way in sigterm exit; do
  start_window "prompt-$way"
  atspi dialog "Remoxa Manager" >"$work/prompt.txt" || fail "$way: no client-id prompt"
  grep -q "Enter a unique Client ID for this user on this computer" "$work/prompt.txt" ||
    fail "$way: prompt [$(cat "$work/prompt.txt")]"
  [ "$way" = sigterm ] && shot client-id-prompt
  if [ "$way" = sigterm ]; then
    kill -TERM "$window"
  else
    wait_for 60 listening /tmp/rmxu_ipc/socket || fail "no command socket"
    expect EXIT 0 OK
  fi
  ended "prompt-$way" 0
done
grep -q "^ClientId=" "$settings" && fail "a client id was stored: $(cat "$settings")"
[ "$failures" = 0 ]
