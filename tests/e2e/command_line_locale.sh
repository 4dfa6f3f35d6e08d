#!/usr/bin/env bash
# Command-line text in the C locale, in which a script, a cron job or a systemd unit runs
# without LANG: the daemon and its client read their arguments, commands and paths alike, as
# the UTF-8 they were typed in and refuse one that is not UTF-8; a support archive is written
# for a user whose name is not UTF-8; an answer that is not UTF-8 is a failure, not an empty
# success. The program's own path is only shown: copies in a folder whose name is not UTF-8
# run. The daemon runs beside the controller stand-in and a simulated hub named
# "Hub Büro"; a scripted command server then gives the answer no engine gives. Runs in
# private namespaces (in_private_sysfs.sh --init), so that nothing leaves the machine.
#   command_line_locale.sh <rmxumanager-headless> <rmxumanager> <vhcisim> <hubsim> <scripted_command_server>
set -uo pipefail
. "$(dirname "$0")/common.sh"
skip_outside_private_namespaces
headless=$1 desktop=$2 vhcisim=$3 hubsim=$4 server=$5
begin_engine_script
export LC_ALL=C
hub=$'Hub B\xc3\xbcro' juergen=$'J\xc3\xbcrgen' counter=$'Z\xc3\xa4hler'
# "Jürgen" in Latin-1, which is not UTF-8, and as it is shown.
latin1=$'J\xfcrgen' latin1_shown=$'J\xef\xbf\xbdrgen'

mount_stand_in
serve_hub --model demo --tls --name "$hub"
home=$work/home
mkdir "$home"
export HOME=$home
start_engine

expect "KNOWN HUB ADD,127.0.0.1:$port" 0 OK
expect "SET CLIENTID,$juergen" 0 OK
wait_for 60 answer_has LIST "^ $hub \(127\.0\.0\.1:$port\)$" || fail "LIST: [$answer]"
[ "$(head -n 1 <<<"$answer")" = " Remoxa Manager version 3.1.39.4 Client ID: $juergen" ] ||
  fail "SET CLIENTID: LIST begins [$(head -n 1 <<<"$answer")]"
grep -qx "ClientId=$juergen" "$home/.Remoxa/rmxu.ini" ||
  fail "SET CLIENTID: settings [$(grep ClientId "$home/.Remoxa/rmxu.ini")]"
expect "DEVICE NAME,$hub.1001,$counter" 0 OK
wait_for 60 answer_has LIST "^        Demo Storage \"$counter\" \($hub\.1001\) $" || fail "DEVICE NAME: LIST [$answer]"

# A path is read as typed too: the answer goes to the file of that very name.
reply=$work/$'Antwort-\xc3\xa4.txt'
"$headless" -t LIST -r "$reply" >/dev/null 2>&1
code=$?
[ "$code" = 0 ] && grep -q "Client ID: $juergen" "$reply" 2>/dev/null ||
  fail "-r: status $code, files [$(ls "$work")]"

# The client describes its machine with a user name that no locale can read (past U+10FFFF):
# the archive is written, the name shown with replacement characters.
replaced=$'\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd'
for locale in C C.UTF-8; do
  answer=$(LC_ALL=$locale USER=$'\xf4\x90\x80\x80' "$headless" -t "SUPPORT FILE" 2>&1)
  status=$?
  prefix="rmxumanager_support.bin written to: "
  archive="${answer#"$prefix"}/rmxumanager_support.bin"
  [ "$status" = 0 ] && [ "${answer:0:${#prefix}}" = "$prefix" ] ||
    fail "SUPPORT FILE in $locale: status $status, answer [$answer]"
  user=$(unzip -p "$archive" versions.txt 2>/dev/null | tr -d '\r' | sed -n 's/^User: //p')
  [ "$user" = "$replaced@$(cat /proc/sys/kernel/hostname)" ] || fail "SUPPORT FILE in $locale: user [$user]"
  rm -f "$archive"
done

# The program's own path is only shown: copies in a folder whose name is not UTF-8 (one of
# them called by a name that is not UTF-8 either) print their usage and send a command in the
# C locale and in C.UTF-8, and the headless one tells of the running service by its path,
# shown with a replacement character.
copies=$work/copies/$latin1
mkdir -p "$copies" && cp "$headless" "$desktop" "$copies/" && ln -s rmxumanager-headless "$copies/rmxu-$latin1" ||
  fail "cannot copy the programs"
version=$("$headless" -t VERSION 2>&1)
for locale in C C.UTF-8; do
  got=$(LC_ALL=$locale "$copies/rmxu-$latin1" -h 2>&1)
  code=$?
  [ "$code" = 0 ] && [[ "$(sed -n 2p <<<"$got")" == "Usage: rmxu-$latin1_shown [-h] [-c <str>] "* ]] ||
    fail "the copy's -h in $locale: status $code, printed [$got]"
  for copy in rmxumanager-headless rmxumanager; do
    got=$(LC_ALL=$locale "$copies/$copy" -t VERSION 2>&1)
    code=$?
    [ "$code" = 0 ] && [ "$got" = "$version" ] || fail "the copy $copy in $locale: status $code, printed [$got]"
  done
  got=$(LC_ALL=$locale "$copies/rmxumanager-headless" 2>&1)
  code=$?
  [ "$code" = 0 ] && [ "$got" = "Remoxa Manager is currently running headless, run:

$work/copies/$latin1_shown/rmxumanager-headless HELP

on the command line for help." ] || fail "the copy without arguments in $locale: status $code, printed [$got]"
done
stop_engine

printf '%b' 'LIST\tOK \xf4\x90\x80\x80\nHALF\tOK \xc3\n*\tOK\n' >"$work/script"
: >"$work/record"
"$server" "$work/script" "$work/record" &
pids+=($!)
wait_for 60 test -S /tmp/rmxu_ipc/socket || fail "the scripted server did not start"

# Both programs' clients: an answer that is not UTF-8 gets status 2, nothing printed and the
# reason on standard error.
for client in "$headless" "$desktop"; do
  for request in LIST HALF; do
    got=$("$client" -t "$request" 2>"$work/client.err")
    code=$?
    [ "$code" = 2 ] && [ -z "$got" ] &&
      [ "$(tail -n 1 "$work/client.err")" = "IPC client: the answer is not valid UTF-8 text" ] ||
      fail "$(basename "$client") $request: status $code, printed [$got], on standard error [$(cat "$work/client.err")]"
  done
done

# An argument that is not UTF-8 (Latin-1, or past U+10FFFF) is refused before anything is
# sent: status 2, the reason on standard error, the text shown with replacement characters.
: >"$work/record"
while IFS='|' read -r locale argument shown; do
  argument=$(printf '%b' "$argument") shown=$(printf '%b' "$shown")
  for client in "$headless" "$desktop"; do
    got=$(LC_ALL=$locale "$client" -t "$argument" 2>"$work/client.err")
    code=$?
    [ "$code" = 2 ] && [ -z "$got" ] &&
      [ "$(cat "$work/client.err")" = "ERROR: argument 2 is not valid UTF-8 text: $shown" ] ||
      fail "$(basename "$client") in $locale: status $code, printed [$got], on standard error [$(cat "$work/client.err")]"
  done
done <<'EOF'
C|SET CLIENTID,J\xfcrgen|SET CLIENTID,J\xef\xbf\xbdrgen
POSIX|DEVICE NAME,Hub B\xfcro.1001,x|DEVICE NAME,Hub B\xef\xbf\xbdro.1001,x
C.UTF-8|SET CLIENTID,\xf4\x90\x80\x80|SET CLIENTID,\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd
EOF
[ ! -s "$work/record" ] || fail "refused arguments were sent: [$(cat "$work/record")]"

if [ "$failures" = 0 ]; then echo "command-line locale: all checks passed"; exit 0; fi
exit 1
