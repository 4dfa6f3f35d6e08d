#!/usr/bin/env bash
# The desktop program's dialogs as their users see them: the real program with its own engine,
# a simulated hub and the controller stand-in, on a virtual display with a window manager and
# a session bus, driven through the accessibility bus (desktop_atspi.py). A known hub added by
# address in its dialog links and shows in the window; Preferences changes the client id and a
# discovery switch, the stored settings follow and the hub link logs in again with the new id;
# the hub's pinned certificate is removed in the credentials dialog; the statistics viewer
# draws the link's latency reports. Screenshots of the key moments go to the directory given.
# Runs in private namespaces (in_private_sysfs.sh --init) under its own session bus.
#   desktop_dialogs.sh <rmxumanager> <vhcisim> <hubsim> <screenshot dir>
set -uo pipefail
desktop=$1 vhcisim=$2 hubsim=$3 shots=$4
. "$(dirname "$0")/desktop_common.sh"
desktop_session "$@"
desktop_start 7
start_hub hub
export HOME=$work/home
settings=$HOME/.Remoxa/rmxu.ini
pin=$HOME/.Remoxa/rmxucerts/DEMO-0001.pem
mkdir -p "$HOME/.Remoxa"
ready_client_certificate "$HOME/.Remoxa"
# A ping a second, so that the graph has its samples soon.
printf '[Settings]\nClientId=desk-e2e\n[Transport]\nKeepAlivePeriod=1\n' >"$settings"
stored() { grep -qxF -- "$1" "$settings"; }

start_window dialogs
atspi title "Remoxa" >/dev/null || fail "no window"

# A known hub, added by address and port in its dialog, links and shows in the window.
atspi click Configure "Known Hubs..." || fail "Known Hubs menu"
atspi press "Known Hubs" Add || fail "Add"
atspi press "Add Known Hub" Advanced || fail "Advanced"
atspi set-text "Add Known Hub" 0 127.0.0.1 || fail "address"
atspi set-text "Add Known Hub" 1 "$port" || fail "port"
shot add-known-hub
atspi press "Add Known Hub" OK || fail "OK"
atspi gone "Add Known Hub" || fail "the add dialog stayed"
rows=$(atspi items "Known Hubs")
[ "$rows" = "127.0.0.1:$port" ] || fail "known hubs list [$rows]"
shot known-hubs
atspi press "Known Hubs" Close || fail "Close"
atspi gone "Known Hubs" || fail "the known hubs dialog stayed"
wait_for 60 stored "ManualHubs=127.0.0.1:$port" || fail "not stored: $(cat "$settings")"
atspi wait-labels "1|Active (secure)" || fail "the known hub did not link: $(atspi labels)"
wait_for 60 hub_says hub '^client logged in: client id "desk-e2e"' || fail "no login as desk-e2e"
shot hub-known

# Preferences: a new client id and a discovery switch. The id is written, the switch toggled
# by the engine, and the hub link logs in again with the new id.
atspi click File Preferences || fail "Preferences menu"
atspi set-text Preferences 0 desk-new || fail "client id"
atspi check Preferences "Use All IPv4 Hub Addresses" yes || fail "switch"
shot preferences
atspi press Preferences Save || fail "Save"
atspi gone Preferences || fail "Preferences stayed"
wait_for 60 stored "ClientId=desk-new" || fail "client id not stored: $(cat "$settings")"
wait_for 60 stored "UseAllHubAddresses=1" || fail "switch not stored: $(cat "$settings")"
# Save closes the links and asks for a lookup, which may come before the close; the hub links
# again at the next lookup after the close, which a refresh brings sooner than the engine's
# own, 30 s on.
logged_in_anew() {
  atspi click File Refresh && wait_for 2 hub_says hub '^client logged in: client id "desk-new"'
}
wait_for 120 logged_in_anew || fail "the hub link did not follow the new id"
atspi title "Remoxa® Manager - desk-new" >/dev/null || fail "title"
atspi wait-labels "1|Active (secure)" || fail "the hub is not active again: $(atspi labels)"

# The credentials dialog lists the hub's pinned certificate; Remove deletes its file.
wait_for 60 test -e "$pin" || fail "no pin"
atspi click Configure "Manage Hub credentials" || fail "credentials menu"
atspi dialog "Manage Hub credentials" >/dev/null || fail "no credentials dialog"
serial_shown() { [ "$(atspi text "Manage Hub credentials" 0)" = DEMO-0001 ]; }
# The list is drawn by the toolkit-independent control, out of the accessibility bus' sight:
# its first row lies under the serial field.
for offset in 50 60 40 70; do
  read -r x y < <(atspi below "Manage Hub credentials" 0 "$offset")
  xdotool mousemove --sync "$x" "$y" click 1
  wait_for 5 serial_shown && break
done
serial_shown || fail "the row was not selected: [$(atspi text "Manage Hub credentials" 0)]"
shot credentials
atspi press "Manage Hub credentials" Remove || fail "Remove"
wait_for 60 test ! -e "$pin" || fail "the pin is still there"
atspi press "Manage Hub credentials" Close || fail "Close credentials"
atspi gone "Manage Hub credentials" || fail "credentials stayed"

# The statistics viewer draws the link's round trips as the pings come.
atspi click Help "Latency Graph" || fail "Latency Graph menu"
atspi dialog Statistics >/dev/null || fail "no statistics viewer"
pings() { grep -c '^message type 12 ' "$work/hub.out"; }
before=$(pings)
enough_pings() { [ "$(pings)" -ge $((before + 4)) ]; }
wait_for 60 enough_pings || fail "no pings: $(pings)"
# One more beat, measured by the hub, for the last sample to be painted.
more=$(($(pings) + 1))
wait_for 30 bash -c "[ \$(grep -c '^message type 12 ' '$work/hub.out') -ge $more ]"
shot statistics

atspi click File Exit || fail "Exit"
ended dialogs 0
[ "$failures" = 0 ]
