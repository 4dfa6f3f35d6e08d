#!/usr/bin/env bash
# A hostile hub's messages as the desktop's users see them: the real program with its own
# engine and a simulated hub that, once the program has logged in, sends 5000 texts, one of
# 8 MiB, and a "password required" answer for a device the program never asked to use; on a
# virtual display with a window manager and a session bus, read and driven through the
# accessibility bus. One message box opens, with the first text; the rest are logged whole,
# or dropped and counted in the log where more of them wait than a hub link may have
# waiting; no password is asked or sent; once the box is closed the menus answer; and "EXIT"
# over the command socket while a message box is open ends the program with status 0. Then a
# hub with three locked devices that answers each bind or password "password required" 31
# times, 50 ms apart, and "CONNECT DEVICE" of the three at once: one password prompt is open
# at any time, each device's in turn, its title naming the device and the hub; a wrong
# password asks again once the others have had theirs, a cancelled one leaves its device
# alone, the right ones use their devices, and "CONNECT DEVICE" with the right password uses
# the one cancelled. Screenshots of the key moments go to the directory given. Runs in
# private namespaces (in_private_sysfs.sh --init) under its own session bus.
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
ready_client_certificate "$HOME/.Remoxa"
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
  sed -n "s/.*Hub '[^']*' at 127.0.0.1:$port sent messages faster than they could be handled: \([0-9]*\) dropped\(, [0-9]* records replaced by newer ones\)\{0,1\}$/\1/p" |
  awk '{ sum += $1 } END { print sum + 0 }')
[ $((short_logged + large_logged + texts_dropped)) = $((texts + 1)) ] ||
  fail "texts logged: $short_logged, the large one $large_logged times, dropped: $texts_dropped"
# When logged, the large text's lines of digits, each 99 long, are in the log whole.
lines=$(cat "$log.0" "$log" 2>/dev/null | grep -c -x "[0-9]\{99\}")
[ "$large_logged" = 0 ] || [ "$lines" -ge $((large / 100 - 1)) ] ||
  fail "the large text was cut in the log: $lines lines"
prompt="Please enter the password to use this device"
asked=$(atspi names "$prompt") || fail "the program's windows could not be read"
[ -z "$asked" ] || fail "a password prompt for a device nobody asked for: [$asked]"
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
  --device-password 1001:secret --device-password 1002:secret --device-password 2003:secret
printf '[Settings]\nClientId=desk-e2e\nManualHubs=127.0.0.1:%s\n' "$port" >"$settings"
log=$work/locked.log
start_window locked
atspi title "Remoxa" >/dev/null || fail "no window"
wait_for 60 answer_has LIST "\(Locked Hub\.2003\)" || fail "the hub's devices were not listed: [$answer]"
connects=()
for address in 1001 1002 2003; do
  "$headless" -t "CONNECT DEVICE,Locked Hub.$address" >/dev/null 2>&1 &
  connects+=($!)
done
# Every answer but the one each bind or password gets is logged as dropped.
repeated="Hub 'Locked Hub' at 127.0.0.1 asked for the password of device [0-9]*, whose use"
asked_again="was asked for again while its prompt is open or waits its turn"
# The title of the one prompt open, in $shown; fails when none or more than one is open.
one_prompt() {
  shown=$(atspi names "$prompt") && [ -n "$shown" ] && [ "$(wc -l <<<"$shown")" = 1 ]
}
# next_prompt <title>: one prompt is open, and not that one.
next_prompt() { one_prompt && [ "$shown" != "$1" ]; }
# address_of <title>: the device a prompt asks for.
address_of() {
  case $1 in
    "$prompt - Demo Storage (Locked Hub)") echo 1001 ;;
    "$prompt - Demo Keyboard (Locked Hub)") echo 1002 ;;
    "$prompt - Demo Printer (Locked Hub)") echo 2003 ;;
    *) fail "a prompt for no device asked for: [$1]" ;;
  esac
}
wait_for 120 logged_at_least "$repeated" $((3 * repeats)) ||
  fail "the answers were not dropped: $(logged "$repeated") of $((3 * repeats))"
shot password-prompt
one_prompt || fail "password prompts open: [$shown]"
first=$shown
atspi type "$first" wrong || fail "wrong password"
atspi press "$first" OK || fail "OK"
wait_for 120 logged_at_least "$repeated" $((4 * repeats)) ||
  fail "the answers to the wrong password were not dropped: $(logged "$repeated") of $((4 * repeats))"
# The devices that waited come first, one prompt at a time.
wait_for 60 next_prompt "$first" || fail "no prompt for the second device: [$shown]"
second=$shown
shot second-password-prompt
atspi type "$second" secret || fail "the second device's password"
atspi press "$second" OK || fail "OK"
wait_for 60 next_prompt "$second" || fail "no prompt for the third device: [$shown]"
third=$shown
[ "$third" != "$first" ] || fail "the refused password was asked again before the third device"
atspi press "$third" Cancel || fail "Cancel"
# Then the refused password is asked again, in a fresh prompt.
wait_for 60 next_prompt "$third" || fail "the refused password was not asked again: [$shown]"
[ "$shown" = "$first" ] || fail "the prompt after the third: [$shown], not [$first]"
[ -z "$(atspi entry "$first")" ] || fail "the new prompt's field is not empty"
atspi type "$first" secret || fail "the first device's password"
atspi press "$first" OK || fail "OK"
atspi gone "$first" || fail "the prompt stayed"
[ -z "$(atspi names "$prompt")" ] || fail "prompts open after all: [$(atspi names "$prompt")]"
wait_for 60 ports_used 2 || fail "the answered devices were not used: ports [$(ports_in_use)]"
used_by_me() { answer_has LIST "\(Locked Hub\.$1\) \(In-use by you\)$"; }
for title in "$first" "$second"; do
  wait_for 60 used_by_me "$(address_of "$title")" || fail "not in use: [$title]: [$answer]"
done
used_by_me "$(address_of "$third")" && fail "the cancelled device is in use: [$answer]"
[ "$(grep -c "^device password " "$work/locked.out")" = 3 ] ||
  fail "passwords at the hub: $(grep "^device password" "$work/locked.out")"
[ "$(logged "$asked_again")" = 0 ] || fail "requests dropped by the window: $(logged "$asked_again")"
# Cancelled, the use is over; a command's password asks the hub again, and this one fits.
expect "CONNECT DEVICE,Locked Hub.$(address_of "$third"),secret" 0 OK
wait_for 60 ports_used 3 || fail "the third device was not used: ports [$(ports_in_use)]"
[ -z "$(atspi names "$prompt")" ] || fail "a prompt after the command's password"
wait "${connects[@]}"
expect EXIT 0 OK
ended locked 0
[ "$failures" = 0 ]
