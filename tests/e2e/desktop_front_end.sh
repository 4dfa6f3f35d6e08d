#!/usr/bin/env bash
# The desktop program as the front end of a running headless service, as its users see it.
# With the real daemon (a simulated hub, the controller stand-in): the title ends
# " - HEADLESS", the tree mirrors the service, a device used from the tree is in use in the
# service's LIST, a hub renamed through the command line shows its new name, and STOP or the
# service's death ends the front end with status 0 and no box. With a scripted service: a
# user without access (its box closed by OK and by SIGTERM), a start that a signal ends
# while it waits (in the handshake, on a setting read before the window, or on the window's
# own first read), a desktop instance (asked to SHOW itself), each kind of VERSION answer, a
# state that is not XML, a stalled service (the window stays and Exit ends it) and a scripted
# service that dies. Screenshots of the key moments go to the directory given.
# Runs in private namespaces (in_private_sysfs.sh --init) under its own session bus.
#   desktop_front_end.sh <rmxumanager> <rmxumanager-headless> <vhcisim> <hubsim>
#                        <scripted_command_server> <screenshot dir>
set -uo pipefail
desktop=$1 headless=$2 vhcisim=$3 hubsim=$4 server=$5 shots=$6
. "$(dirname "$0")/desktop_common.sh"
desktop_session "$@"
desktop_start 7
# start_engine and the end take $program as the daemon.
front_end_program=$program
program=$(readlink -f "$headless")
trap 'end_everything "$program" "$front_end_program" "$(readlink -f "$server")"; rm -rf "${RMXU_DESKTOP_RUNTIME:-}"' EXIT

serve_hub --model demo --tls
export HOME=$work/home
mkdir -p "$HOME/.Remoxa"
ready_client_certificate "$HOME/.Remoxa"
printf '[Settings]\nClientId=front-e2e\nManualHubs=127.0.0.1:%s\n' "$port" >"$HOME/.Remoxa/rmxu.ini"

# start_front_end <name>: the desktop program without arguments, its output in
# $work/<name>.out, its id in $front_end.
start_front_end() {
  "$desktop" >"$work/$1.out" 2>&1 &
  front_end=$!
  pids+=("$front_end")
}
# front_end_ended <name>: it ended by itself, with status 0; the seconds it took from now
# are reported.
front_end_ended() {
  local started=$SECONDS
  if ! wait_for 60 bash -c "! kill -0 $front_end 2>/dev/null"; then
    fail "$1: the front end did not end: $(cat "$work/$1.out")"
    # Gone, so that the next case reads its own program on the accessibility bus.
    kill -KILL "$front_end"
    wait "$front_end"
    return
  fi
  wait "$front_end"
  local status=$?
  echo "$1: the front end ended within $((SECONDS - started + 1)) s"
  [ "$status" = 0 ] || fail "$1: exit status $status: $(cat "$work/$1.out")"
  no_sanitizer_report "$1"
}
list_has() { ask LIST && [ "$status" = 0 ] && grep -qE -- "$1" <<<"$answer"; }

# The real service.
start_engine
wait_for 60 list_has "Demo Keyboard \(Demo Hub\.[0-9]+\) $" || fail "the service has no hub: [$answer]"
start_front_end real
title=$(atspi title "Remoxa")
[ "$title" = "Remoxa® Manager - front-e2e - HEADLESS" ] || fail "title [$title]"
atspi wait-labels "1|Active (secure)" || fail "the tree does not show the service's hub"
atspi wait-labels "Client ID|front-e2e" || fail "summary"
open_tree || fail "focus"
walk_to "Name:|Demo Hub" || fail "hub"
walk_to "Product:|Demo Keyboard" || fail "the tree did not reach the device"
shot front-end-tree
# Used through the device's context menu (the group is free, so the whole group is asked
# for); the service uses it.
keys Menu
atspi popup >/dev/null || fail "no device menu"
atspi choose "Connect to Group" || fail "connect from the device menu"
wait_for 60 list_has "Demo Keyboard \(Demo Hub\.[0-9]+\) \(In-use by you\)$" ||
  fail "the device used from the front end is not in use: [$answer]"
atspi wait-labels "Status:|You are using this device" || fail "the pane does not say the device is used"
shot front-end-device-in-use
# Renamed through the command line, the hub shows its new name: the service's row first,
# then the pane, which has it from a later poll. So the walk goes to the hub's row by what the
# row already shows and waits there: a walk that looked for the new name could pass the row
# before that poll and never come back.
expect "HUB NAME,Demo Hub,Desk Hub" 0 OK
wait_for 60 list_has "^ Demo Hub \"Desk Hub\" \(127\.0\.0\.1:$port\)$" ||
  fail "the service's LIST after the rename: [$answer]"
keys Home
open_tree || fail "focus"
walk_to "Name:|Demo Hub" || fail "the renamed hub"
atspi wait-labels "Local Name:|Desk Hub" || fail "the rename did not reach the pane: $(atspi labels)"
shot front-end-renamed
# STOP ends the service, and so the front end, without a box.
expect STOP 0 OK
front_end_ended stop

# The service killed between polls.
start_engine
wait_for 60 list_has "Demo Keyboard \(Demo Hub\.[0-9]+\) " || fail "killed: the service has no hub: [$answer]"
start_front_end killed
atspi title "Remoxa" >/dev/null || fail "killed: no window"
atspi wait-labels "1|Active (secure)" || fail "killed: the tree does not show the hub"
kill -KILL "$engine"
front_end_ended killed

# A scripted service; its requests in $work/record.
start_script() {  # start_script <script text, as printf %b reads it>
  [ -n "${script_pid:-}" ] && kill "$script_pid" 2>/dev/null && wait "$script_pid" 2>/dev/null
  rm -f /tmp/rmxu_ipc/socket
  printf '%b' "$1" >"$work/script"
  : >"$work/record"
  "$server" "$work/script" "$work/record" &
  script_pid=$!
  pids+=("$script_pid")
  wait_for 60 test -S /tmp/rmxu_ipc/socket || fail "the scripted server did not start"
}
# told <name> <text>: the front end shows one box with the text, and ends with 0 once it is
# closed, without a main window.
told() {
  local shown
  shown=$(atspi dialog "Remoxa Manager")
  grep -qF -- "$2" <<<"$shown" || fail "$1: box [$shown]"
  atspi title "Remoxa" 1 >/dev/null && fail "$1: a main window came up"
  shot "front-end-$1"
  atspi press "Remoxa Manager" OK || fail "$1: OK"
  front_end_ended "$1"
}
accepted='IS SERVICE\tTRUE\nVERSION\t3.1.39.4\n'

start_script 'IS SERVICE\tTRUE,NOAUTH\n'
start_front_end noauth
told noauth "Please run the Remoxa Manager as Administrator to configure the service"

# A signal while the start waits on a service that stopped answering (its own probe, its
# VERSION, the first of the settings it reads before its window, the first its window reads)
# ends the front end within 5 s with status 1, nothing asked after it and nothing shown: no
# box, and no window built from what the reads given up on left; one while its box waits for
# a person closes the box. The window's own read is given a busy machine's 60 s: that start
# goes on building the window, unshown, before it ends.
start_reads='CONFIG_READ_STRING,/General/Language,EN-US\tEN-US\nCONFIG_READ_BOOL,/General/QualifyByName,0\t0\nCONFIG_READ_BOOL,/General/QualifyByInterface,0\t0\n'
for row in "probe-held|IS SERVICE\tTRUE\nIS SERVICE\t<hold>\n|^IS SERVICE$|2|5" \
  "version-held|IS SERVICE\tTRUE\nVERSION\t<hold>\n|^VERSION$|1|5" \
  "settings-held|${accepted}*\t<hold>\n|^CONFIG_READ_STRING,/General/Language,|1|5" \
  "window-held|${accepted}${start_reads}*\t<hold>\n|^CONFIG_|4|60"; do
  IFS='|' read -r name script request count bound <<<"$row"
  start_script "$script"
  start_front_end "$name"
  wait_for 120 bash -c "[ \"\$(grep -c '$request' '$work/record')\" = $count ]" ||
    fail "$name: requests [$(cat "$work/record")]"
  asked=$(cat "$work/record")
  gave_up "$name" TERM "$front_end" "Remoxa Manager start given up: Terminated (signal 15) received" "$bound"
  [ "$(cat "$work/record")" = "$asked" ] || fail "$name: asked after the signal: [$(cat "$work/record")]"
done
# A signal while the window's own start waits on its read of "/General/AutoMinimize", after
# the start's last check: the main loop ends the front end in order, and the window is not
# shown after the signal.
start_script "${accepted}${start_reads}CONFIG_READ_BOOL,/General/AutoMinimize,0\t<hold>\nGET FULL STATE\t<state/>\n*\t0\n"
start_front_end minimize-held
wait_for 120 grep -q "^CONFIG_READ_BOOL,/General/AutoMinimize," "$work/record" ||
  fail "minimize-held: requests [$(cat "$work/record")]"
x_mark minimize-held || fail "minimize-held: no mark on the screen"
kill -TERM "$front_end"
front_end_ended minimize-held
nothing_shown_since minimize-held "the signal"
start_script 'IS SERVICE\tTRUE,NOAUTH\n'
start_front_end noauth-terminated
shown=$(atspi dialog "Remoxa Manager")
grep -qF "Please run the Remoxa Manager as Administrator" <<<"$shown" || fail "noauth-terminated: box [$shown]"
kill -TERM "$front_end"
front_end_ended noauth-terminated

start_script 'IS SERVICE\tFALSE\nSHOW\tOK\n'
start_front_end desktop-instance
front_end_ended desktop-instance
[ ! -s "$work/desktop-instance.out" ] || fail "desktop instance: printed [$(cat "$work/desktop-instance.out")]"
grep -qx SHOW "$work/record" || fail "desktop instance: not asked to show itself: [$(cat "$work/record")]"

for refused in "3.1.1.9|The service is running 3.1.1.9" "3.1|The service is running 3.1.0.0" \
  "ERROR: Unknown IPC request|to use the service GUI (ERROR: Unknown IPC request)"; do
  start_script "IS SERVICE\tTRUE\nVERSION\t${refused%%|*}\n"
  name=version-$(tr -c 'A-Za-z0-9.\n' - <<<"${refused%%|*}")
  start_front_end "$name"
  told "$name" "${refused#*|}"
done
for version in 3.1.2.0 4.0.0.0 3.2; do
  start_script "IS SERVICE\tTRUE\nVERSION\t$version\nGET FULL STATE\t<state/>\n*\t0\n"
  start_front_end "version-$version"
  atspi title "Remoxa" >/dev/null || fail "version $version: no window"
  atspi click File Exit || fail "version $version: Exit"
  front_end_ended "version-$version"
done

# A state that is not XML: one box, then the end; no further poll.
start_script "${accepted}GET FULL STATE\t<state><server>\n*\t0\n"
start_front_end malformed
shown=$(atspi dialog "Remoxa Manager")
[ "$(grep -c "^label: Parsing polling xml failed (<state><server>)$" <<<"$shown")" = 1 ] || fail "malformed: box [$shown]"
shot front-end-malformed
polls=$(grep -c "^GET FULL STATE$" "$work/record")
atspi press "Remoxa Manager" OK || fail "malformed: OK"
front_end_ended malformed
[ "$(grep -c "^GET FULL STATE$" "$work/record")" = "$polls" ] || fail "malformed: polled after the box"

# A stalled service: the polls time out and are made again, the window stays, Exit ends it.
start_script "${accepted}GET FULL STATE\t<hold>\n*\t0\n"
start_front_end stalled
atspi title "Remoxa" >/dev/null || fail "stalled: no window"
polled_twice() { [ "$(grep -c "^GET FULL STATE$" "$work/record")" -ge 2 ]; }
wait_for 120 polled_twice || fail "stalled: the poll was not made again"
kill -0 "$front_end" 2>/dev/null || fail "stalled: the front end ended"
atspi click File Exit || fail "stalled: Exit"
front_end_ended stalled

# A scripted service that dies.
start_script "${accepted}GET FULL STATE\t<state/>\n*\t0\n"
start_front_end gone
atspi title "Remoxa" >/dev/null || fail "gone: no window"
kill -KILL "$script_pid"
front_end_ended gone

[ "$failures" = 0 ]
