#!/usr/bin/env bash
# A hostile hub's messages as the desktop's users see them: the real program with its own
# engine and a simulated hub that, once the program has logged in, sends 5000 texts, one of
# 8 MiB, and a "password required" answer for a device the program never asked to use; on a
# virtual display with a window manager and a session bus, read and driven through the
# accessibility bus. One message box opens, with the first text; the rest are logged whole,
# or dropped and counted in the log where more of them wait than a hub link may have
# waiting; no password is asked or sent; once the box is closed the menus answer; and "EXIT"
# over the command socket while a message box is open ends the program with status 0. Then a
# hub that asks the program to use two locked devices and answers each bind or password
# "password required" 31 times, 50 ms apart: one password prompt is open at any time (the
# other device's request, which comes while it is open, is logged and dropped), a wrong
# password brings exactly one more, a cancelled one leaves the devices alone, and "CONNECT
# DEVICE" with the right password uses one. Screenshots of the key moments go to the directory
# given. Runs in private namespaces (in_private_sysfs.sh --init) under its own session bus.
#   desktop_messages.sh <rmxumanager> <rmxumanager-headless> <vhcisim> <hubsim> <screenshot dir>
set -uo pipefail
desktop=$1 headless=$2 vhcisim=$3 hubsim=$4 shots=$5
. "$(dirname "$0")/desktop_common.sh"
desktop_session "$@"
desktop_start 9

texts=5000
large=8388608
start_hub hub --server-texts "$texts" --large-server-text "$large" --unasked-password 1002
export HOME=$work/home
settings=$HOME/.Remoxa/rmxu.ini
mkdir -p "$HOME/.Remoxa"
printf '[Settings]\nClientId=desk-e2e\nManualHubs=127.0.0.1:%s\n' "$port" >"$settings"
log=$work/flood.log
logged() { cat "$log.0" "$log" 2>/dev/null | grep -c -- "$1"; }
logged_at_least() { [ "$(logged "$1")" -ge "$2" ]; }

# A log large enough for the whole flood, so that no generation rotates out of sight.
start_window flood -S 65536
atspi title "Remoxa" >/dev/null || fail "no window"
wait_for 60 hub_says hub "client logged in" || fail "the hub saw no login: $(cat "$work/hub.out")"
# The password answer comes last: once it is logged, every text has been handled. A
# sanitizer's build takes minutes over the flood.
dropped="Hub 'Demo Hub' at 127.0.0.1 asked for the password of device 1002, whose use this client did not ask for"
wait_for 600 logged_at_least "$dropped" 1 || fail "the unasked password answer was not logged"
message_box() { [ -n "$(atspi message-boxes "Remoxa Manager")" ]; }
wait_for 120 message_box || fail "no message box"
shot flood

boxes=$(atspi message-boxes "Remoxa Manager")
[ "$boxes" = "Hub text 1 of $texts" ] || fail "message boxes [${boxes:0:300}]"
# Every text is logged or counted as dropped; the drops of a burst are counted once the
# main thread has taken what waited before them, so before the password answer.
short_logged=$(logged "Hub text [0-9]* of $texts$")
large_logged=$(logged "Large hub text of $large bytes")
texts_dropped=$(cat "$log.0" "$log" 2>/dev/null |
  sed -n "s/.*Hub '[^']*' at 127.0.0.1:$port sent messages faster than they could be handled: \([0-9]*\) dropped$/\1/p" |
  awk '{ sum += $1 } END { print sum + 0 }')
[ $((short_logged + large_logged + texts_dropped)) = $((texts + 1)) ] ||
  fail "texts logged: $short_logged, the large one $large_logged times, dropped: $texts_dropped"
# When logged, the large text's lines of digits, each 99 long, are in the log whole.
lines=$(cat "$log.0" "$log" 2>/dev/null | grep -c -x "[0-9]\{99\}")
[ "$large_logged" = 0 ] || [ "$lines" -ge $((large / 100 - 1)) ] ||
  fail "the large text was cut in the log: $lines lines"
atspi dialog "Please enter the password to use this device" 1 >/dev/null &&
  fail "a password prompt for a device nobody asked for"
hub_says hub "^device password" && fail "a password went to the hub: $(grep "^device password" "$work/hub.out")"

# Closed, the box leaves a window whose menus answer at once.
atspi press-message "Remoxa Manager" OK || fail "OK"
no_message_box() { [ -z "$(atspi message-boxes "Remoxa Manager")" ]; }
wait_for 60 no_message_box || fail "the message box stayed: [$(atspi message-boxes "Remoxa Manager")]"
atspi click Help About || fail "About"
atspi dialog About >/dev/null || fail "no About box"
atspi press About Close || fail "Close"
atspi gone About || fail "the About box stayed"

# "EXIT" over the command socket while a message box is open ends the program in order.
atspi click Help "Create Support File..." || fail "support file menu"
# Written or not, the outcome comes as a single message.
written() {
  local boxes
  boxes=$(atspi message-boxes "Remoxa Manager")
  grep -qi "support file" <<<"$boxes"
}
wait_for 120 written || fail "no support file message: [$(atspi message-boxes "Remoxa Manager")]"
shot support-file-message
expect EXIT 0 OK
ended flood 0

repeats=30
start_hub locked --name "Locked Hub" --serial LOCKED-1 --repeat-password-required "$repeats" \
  --device-password 1001:secret --device-password 1002:secret --use-request 1001 --use-request 1002
printf '[Settings]\nClientId=desk-e2e\nManualHubs=127.0.0.1:%s\n' "$port" >"$settings"
log=$work/locked.log
start_window locked
atspi title "Remoxa" >/dev/null || fail "no window"
title="Please enter the password to use this device"
# Every answer but the one each password gets is logged as dropped.
repeated="Hub 'Locked Hub' at 127.0.0.1 asked for the password of device 100[12], whose use"
asked_meanwhile="while the password prompt is open; the request is dropped"
prompts() { atspi windows "$title"; }
first_answers() {
  logged_at_least "$repeated" $((2 * repeats)) && logged_at_least "$asked_meanwhile" 1
}
wait_for 120 first_answers || fail "the answers were not dropped: $(logged "$repeated") of \
$((2 * repeats)) by the engine, $(logged "$asked_meanwhile") of 1 by the window"
shot password-prompt
[ "$(prompts)" = 1 ] || fail "password prompts open: $(prompts)"
atspi type "$title" wrong || fail "wrong password"
atspi press "$title" OK || fail "OK"
wait_for 120 logged_at_least "$repeated" $((3 * repeats)) ||
  fail "the answers to the wrong password were not dropped: $(logged "$repeated") of $((3 * repeats))"
fresh_prompt() {
  local text
  text=$(atspi entry "$title" 1) && [ -z "$text" ]
}
wait_for 120 fresh_prompt || fail "the refused password was not asked again"
[ "$(prompts)" = 1 ] || fail "password prompts open after the wrong password: $(prompts)"
atspi press "$title" Cancel || fail "Cancel"
atspi gone "$title" || fail "the prompt stayed"
wait_for 60 hub_says locked "^device password " || fail "no password reached the hub"
[ "$(grep -c "^device password " "$work/locked.out")" = 1 ] ||
  fail "passwords at the hub: $(grep "^device password" "$work/locked.out")"
[ "$(logged "$asked_meanwhile")" = 1 ] ||
  fail "requests dropped by the window: $(logged "$asked_meanwhile")"
# Cancelled, the use is over; a command's password asks the hub again, and this one fits.
expect "CONNECT DEVICE,Locked Hub.1002,secret" 0 OK
[ "$(prompts)" = 0 ] || fail "password prompts open after the right password: $(prompts)"
expect EXIT 0 OK
ended locked 0
[ "$failures" = 0 ]
