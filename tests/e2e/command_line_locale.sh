#!/usr/bin/env bash
# Command-line text in the C locale, in which a script, a cron job or a systemd unit runs
# without LANG: the daemon and its client read their arguments, commands and paths alike, as
# the UTF-8 they were typed in and refuse one that is not UTF-8; a support archive is written
# for a user whose name is not UTF-8; an answer that is not UTF-8 is a failure, not an empty
# success. The places taken from the environment are read the same way in every locale: the
# settings, the default log and the support archive lie in the home as HOME names it (the
# archive in the documents folder its user-dirs.dirs names), "~" in a path is that home, and a
# HOME or a working folder whose name is not UTF-8 is refused rather than swapped for another
# folder. The program's own path is only shown: copies in a folder whose name is not UTF-8
# run. The daemon runs beside the controller stand-in and a simulated hub named "Hub Büro"; a
# scripted command server then gives the answer no engine gives. Runs in private namespaces
# (in_private_sysfs.sh --init), so that nothing leaves the machine.
#   command_line_locale.sh <rmxumanager-headless> <rmxumanager> <vhcisim> <hubsim> <scripted_command_server>
set -uo pipefail
. "$(dirname "$0")/common.sh"
skip_outside_private_namespaces
headless=$1 desktop=$2 vhcisim=$3 hubsim=$4 server=$5
begin_engine_script
export LC_ALL=C
# The documents folder is looked for in each home's own .config.
unset XDG_CONFIG_HOME
hub=$'Hub B\xc3\xbcro' juergen=$'J\xc3\xbcrgen' counter=$'Z\xc3\xa4hler'
# "Jürgen" in Latin-1, which is not UTF-8, and as it is shown.
latin1=$'J\xfcrgen' latin1_shown=$'J\xef\xbf\xbdrgen'
prefix="rmxumanager_support.bin written to: "

mount_stand_in
serve_hub --model demo --tls --name "$hub"

# The user database's home, where the framework went when it could not read HOME: an empty one
# of this namespace's own, so that what lands there is seen and nothing of the machine's is met.
database_home=$(getent passwd "$(id -u)" | cut -d: -f6)
[ -d "$database_home" ] && [ "$database_home" != / ] && mount -t tmpfs tmpfs "$database_home" ||
  fail "cannot lay an empty tmpfs over the user database's home [$database_home]"
no_engine() { [ -z "$(running "$program")" ]; }
went_elsewhere() {
  [ ! -e "$database_home/.Remoxa" ] || fail "$1: settings or log in $database_home: [$(ls -A "$database_home/.Remoxa")]"
}

# A HOME whose name is not UTF-8 cannot be named, and no other folder takes its place: the
# start ends with the reason and status 1, having made nothing anywhere.
mkdir "$work/$latin1"
for locale in C POSIX C.UTF-8; do
  got=$(LC_ALL=$locale HOME=$work/$latin1 "$headless" -e 2>&1)
  code=$?
  [ "$code" = 1 ] && [ "$got" = "Remoxa Manager cannot be started: HOME is not valid UTF-8 text: $work/$latin1_shown. Its settings and log belong in .Remoxa there, unless -c and -l name their files." ] ||
    fail "HOME not UTF-8 in $locale: status $code, printed [$got]"
  if [ "$code" = 0 ]; then
    engine=$(running "$program")
    stop_engine
  fi
  wait_for 60 no_engine || fail "HOME not UTF-8 in $locale: an engine runs"
  went_elsewhere "HOME not UTF-8 in $locale"
done
[ -z "$(ls -A "$work/$latin1")" ] || fail "HOME not UTF-8: made [$(ls -A "$work/$latin1")]"

# support_file <locale> <USER> <host name>: asks for the support archive as a client in that
# locale, with that user name and (in a host namespace of its own) that host name; the answer
# in $answer, its status in $status and the archive's "User:" line in $user.
support_file() {
  answer=$(LC_ALL=$1 USER=$2 unshare -u sh -c 'printf %s "$1" >/proc/sys/kernel/hostname && shift && exec "$@"' \
    sh "$3" "$headless" -t "SUPPORT FILE" 2>&1)
  status=$?
  user=$(unzip -p "${answer#"$prefix"}/rmxumanager_support.bin" versions.txt 2>/dev/null | tr -d '\r' | sed -n 's/^User: //p')
}

# In each locale, with a HOME whose name is UTF-8, the daemon's settings and log lie in its
# .Remoxa and the support archive in the documents folder of its user-dirs.dirs. The client
# describes its machine with a user and a host name read alike, shown with replacement
# characters where no locale can read them (past U+10FFFF, Latin-1): the archive is written.
# The last row's daemon, in the C locale, is the one the rest of the script asks.
while IFS='|' read -r locale user_name host_name user_shown; do
  user_name=$(printf '%b' "$user_name") host_name=$(printf '%b' "$host_name") user_shown=$(printf '%b' "$user_shown")
  home=$work/$locale-$juergen
  documents=$home/Dokumente-$counter
  mkdir -p "$home/.config" "$documents"
  printf 'XDG_DOCUMENTS_DIR="$HOME/Dokumente-%s"\n' "$counter" >"$home/.config/user-dirs.dirs"
  LC_ALL=$locale HOME=$home default_log=1 start_engine
  grep -qF "INFO  :Using config at $home/.Remoxa/rmxu.ini" "$home/.Remoxa/rmxu.log" 2>/dev/null ||
    fail "$locale: no record of the settings in its home [$(grep -ashr "Using config" "$home" "$database_home")]"
  expect "SET CLIENTID,$juergen" 0 OK
  grep -qx "ClientId=$juergen" "$home/.Remoxa/rmxu.ini" 2>/dev/null ||
    fail "$locale: SET CLIENTID went to [$(grep -rls ClientId "$home" "$database_home")]"
  support_file "$locale" "$user_name" "$host_name"
  [ "$status" = 0 ] && [ "$answer" = "$prefix$documents" ] && [ -f "$documents/rmxumanager_support.bin" ] ||
    fail "$locale: SUPPORT FILE: status $status, answer [$answer]"
  [ "$user" = "$user_shown" ] || fail "$locale: SUPPORT FILE: user [$user]"
  rm -f "${answer#"$prefix"}/rmxumanager_support.bin"
  went_elsewhere "$locale"
  [ "$locale" = C ] || stop_engine
done <<'EOF'
POSIX|J\xc3\xbcrgen|B\xc3\xbcro-PC|J\xc3\xbcrgen@B\xc3\xbcro-PC
C.UTF-8|\xf4\x90\x80\x80|pc|\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd@pc
C|J\xfcrgen|B\xfcro|J\xef\xbf\xbdrgen@B\xef\xbf\xbdro
EOF

expect "KNOWN HUB ADD,127.0.0.1:$port" 0 OK
wait_for 60 answer_has LIST "^ $hub \(127\.0\.0\.1:$port\)$" || fail "LIST: [$answer]"
[ "$(head -n 1 <<<"$answer")" = " Remoxa Manager version 3.1.39.4 Client ID: $juergen" ] ||
  fail "SET CLIENTID: LIST begins [$(head -n 1 <<<"$answer")]"
expect "DEVICE NAME,$hub.1001,$counter" 0 OK
wait_for 60 answer_has LIST "^        Demo Storage \"$counter\" \($hub\.1001\) $" || fail "DEVICE NAME: LIST [$answer]"

# A path is read as typed too: the answer goes to the file of that very name, and "~" is the
# home as HOME names it. A relative path typed in a folder whose name is not UTF-8 cannot be
# named whole: it is refused, status 2, rather than written into a folder of another name.
reply=$work/$'Antwort-\xc3\xa4.txt'
"$headless" -t LIST -r "$reply" >/dev/null 2>&1
code=$?
[ "$code" = 0 ] && grep -q "Client ID: $juergen" "$reply" 2>/dev/null ||
  fail "-r: status $code, files [$(ls "$work")]"
got=$(HOME=$home "$headless" -t LIST -r "~/Antwort-$counter.txt" 2>&1)
code=$?
[ "$code" = 0 ] && [ -z "$got" ] && grep -q "Client ID: $juergen" "$home/Antwort-$counter.txt" 2>/dev/null ||
  fail "-r ~/: status $code, printed [$got], home [$(ls "$home")]"
[ -z "$(ls -A "$database_home")" ] || fail "-r ~/: wrote into $database_home: [$(ls -A "$database_home")]"
got=$(cd "$work/$latin1" && "$program" -t LIST -r Antwort.txt 2>&1)
code=$?
[ "$code" = 2 ] &&
  [ "$got" = "ERROR: the path given to -r cannot be read: the working folder is not valid UTF-8 text: $work/$latin1_shown" ] &&
  [ -z "$(ls -A "$work/$latin1")" ] ||
  fail "-r in a folder not UTF-8: status $code, printed [$got], folder [$(ls -A "$work/$latin1")]"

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
