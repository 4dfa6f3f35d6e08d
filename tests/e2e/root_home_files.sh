#!/usr/bin/env bash
# The daemon run as root through sudo with its settings in the invoking user's home, where the
# user can swap anything for a link or a named pipe: a link in place of the certificate folder
# lists and removes nothing of the folder it points at, a named pipe in place of the older log
# stalls neither "SUPPORT FILE" nor any other command, and a link there to a root-only file
# puts none of it into "SHOW LOG" or the archive written for the user. A link to a root-only
# file, a named pipe, a link to /dev/zero or a huge file in the settings file's place is
# refused at the start (said on standard error and in the log), the engine runs on the
# defaults and leaves it as it is; in the client certificate's place none of them is presented
# to a hub nor holds up the TLS start, and a configured certificate path that leads through the
# user's link out of the home is never made. Saved passwords stay out of the archive's copy of
# the settings, also when the copy is cut after the "[General]" line. Runs in private
# namespaces (in_private_sysfs.sh --init).
#   root_home_files.sh <rmxumanager-headless> <vhcisim> <hubsim>
set -uo pipefail
. "$(dirname "$0")/common.sh"
skip_outside_private_namespaces
headless=$1 vhcisim=$2 hubsim=$3
begin_engine_script

mount_stand_in
home=$work/home
mkdir -p "$home/.Remoxa" "$work/system-certs"
export HOME=$home SUDO_UID=0 SUDO_GID=0
start_engine

# The certificate folder is a link to a folder of the system's.
echo "a system certificate" >"$work/system-certs/system.pem"
ln -s "$work/system-certs" "$home/.Remoxa/rmxucerts"
expect "CERTIFICATE LIST" 0 ""
expect "CERTIFICATE REMOVE,system.pem" 2 ERROR
[ -f "$work/system-certs/system.pem" ] || fail "CERTIFICATE REMOVE: the system's certificate is gone"
wait_for 60 answer_has "SHOW LOG" "Certificate folder .*/rmxucerts refused: " || fail "no record of the refused folder"

# A named pipe in place of the older log.
mkfifo "$work/log.txt.0"
ask "SUPPORT FILE"
prefix="rmxumanager_support.bin written to: "
[ "$status" = 0 ] && [ "${answer:0:${#prefix}}" = "$prefix" ] || fail "SUPPORT FILE with a pipe: status $status, answer [$answer]"
# An engine stalled on the pipe answers nothing more: no use asking it the rest.
ask "IS SERVICE"
[ "$answer" = TRUE ] || { fail "IS SERVICE after the pipe: status $status, answer [$answer]"; exit 1; }
rm "$work/log.txt.0"

# support_entry <entry> <case>: asks for the support archive; that entry of it in $entry.
support_entry() {
  ask "SUPPORT FILE"
  local archive="${answer#"$prefix"}/rmxumanager_support.bin"
  [ "$status" = 0 ] && [ -f "$archive" ] || fail "SUPPORT FILE $2: status $status, answer [$answer]"
  entry=$(unzip -p "$archive" "$1" 2>/dev/null)
}

# A link there to a root-only file.
echo "root:the-secret-hash:19000:0:99999:7:::" >"$work/shadow"
chmod 600 "$work/shadow"
ln -s "$work/shadow" "$work/log.txt.0"
answer_lacks "SHOW LOG" "the-secret-hash" || fail "SHOW LOG: [$answer]"
support_entry rmxumanager_log.txt "with a link"
grep -q "Using config at" <<<"$entry" || fail "SUPPORT FILE: no log in the archive [$entry]"
! grep -q "the-secret-hash" <<<"$entry" || fail "SUPPORT FILE: the root-only file is in the archive"

# Saved passwords in a settings file whose newest part alone goes into the archive: the cut
# takes the "[General]" line, and the passwords after its 6,000 keys must still stay out.
settings=$home/.Remoxa/rmxu.ini
stop_engine
{
  echo "[General]"
  filler=$(printf 'v%.0s' {1..43})
  for key in $(seq -w 0 5999); do echo "Setting$key=$filler"; done
  echo "PresavedPasswords=DEMO-0001.1,the-saved-password"
  printf '[Hubs]\nLab=Bench\n'
} >"$settings"
start_engine
support_entry rmxu.ini "with many settings"
grep -q "^Setting5999=" <<<"$entry" || fail "SUPPORT FILE: no settings in the archive"
! grep -q "^\[General\]" <<<"$entry" || fail "SUPPORT FILE: the copy was not cut, the case proves nothing"
# The engine seals a password it finds in clear: the key's line is what must be gone.
! grep -q "PresavedPasswords" <<<"$entry" || fail "SUPPORT FILE: the saved passwords are in the archive"
stop_engine

# In the settings file's place: each is refused at the start, the engine runs on the defaults,
# and it is never written over.
rm "$settings"
printf '[wifi-security]\npsk=the-network-key\n[General]\nLanguage=DE-DE\n' >"$work/profile.ini"
chmod 600 "$work/profile.ini"
# refused_at_start <reason>: starts the engine on what stands in the settings file's place.
refused_at_start() {
  local notice="Cannot read the settings file $settings: $1; running on the default settings, and the file will not be written over"
  local before printed
  before=$(stat -c '%F %s %i' "$settings"; readlink "$settings")
  printed=$("$headless" -e -l "$work/log.txt" 2>&1 >/dev/null)
  [ $? = 0 ] && [ "$printed" = "$notice" ] || fail "start on $1: printed [$printed]"
  engine=$(running "$program")
  [ "$(wc -w <<<"$engine")" = 1 ] || { fail "start on $1: engines [$engine]"; return; }
  wait_for 60 answer_has "SHOW LOG" "Cannot read the settings file .*: $1; " || fail "$1: not in the log"
  expect "CONFIG_READ_STRING,/wifi-security/psk" 0 ""
  expect "CONFIG_READ_STRING,/General/Language,EN-US" 0 "EN-US"
  ask "CONFIG_WRITE_STRING,/General/Language,FR-FR"
  stop_engine
  [ "$(stat -c '%F %s %i' "$settings"; readlink "$settings")" = "$before" ] || fail "$1: the settings file was written over"
  grep -q "Language=DE-DE" "$work/profile.ini" || fail "$1: the profile was written over"
  rm -f "$settings"
}
ln -s "$work/profile.ini" "$settings"
refused_at_start "it is a symbolic link"
mkfifo "$settings"
refused_at_start "it is not a regular file"
ln -s /dev/zero "$settings"
refused_at_start "it is a symbolic link"
truncate -s $((16 * 1024 * 1024 + 1)) "$settings"
refused_at_start "it is larger than 16777216 bytes"

# In the client certificate's place, while the engine keeps trying a hub over TLS: a link to a
# certificate and key of root's, a named pipe and a huge file are each refused at every attempt,
# and a plain certificate file afterwards logs in.
serve_hub --model demo --tls
openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=root-only -days 30 \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null || fail "openssl could not make the key"
cat "$work/key.pem" "$work/cert.pem" >"$work/roots-cert.pem"
chmod 600 "$work/roots-cert.pem"
certificate=$home/.Remoxa/rmxu_client_cert.pem
refusals() { grep -c -- "Unable to load client certificate $certificate: $1" "$work/log.txt"; }
# Each look asks for a new attempt at once, rather than in the lookup period of 30 s.
refused_at_least() {
  ask "REFRESH HUBS"
  [ "$(refusals "$2")" -ge "$1" ] || { sleep 0.5; return 1; }
}
logged_in() {
  ask "REFRESH HUBS"
  grep -q "client logged in" "$work/hub.out" || { sleep 0.5; return 1; }
}
# in_place <path>: renamed over the certificate, so that no attempt meets no file there (and
# makes a new one).
in_place() { mv -Tf "$1" "$certificate"; }
# refused_twice <reason>: two TLS attempts refused it, and the engine answered meanwhile.
refused_twice() {
  local before
  before=$(stat -c '%F %s %i' "$certificate"; readlink "$certificate")
  wait_for 60 refused_at_least 1 "$1" || fail "no TLS attempt refused $1"
  expect "IS SERVICE" 0 TRUE
  wait_for 60 refused_at_least 2 "$1" || fail "no second TLS attempt refused $1"
  [ "$(stat -c '%F %s %i' "$certificate"; readlink "$certificate")" = "$before" ] || fail "$1: the file was replaced"
}
# The hub's certificate is pinned in a folder of the user's again.
rm "$home/.Remoxa/rmxucerts"
ln -s "$work/roots-cert.pem" "$certificate"
start_engine
expect "KNOWN HUB ADD,127.0.0.1:$port" 0 OK
expect "SET CLIENTID,client-e2e" 0 OK
refused_twice "it is a symbolic link"
mkfifo "$work/next"
in_place "$work/next"
refused_twice "it is not a regular file"
{ cat "$work/roots-cert.pem"; head -c 16384 /dev/zero | tr '\0' '#'; } >"$work/next"
in_place "$work/next"
refused_twice "it is larger than 16384 bytes"
grep -q "client logged in" "$work/hub.out" && fail "the hub took a login with a refused certificate"
# A configured certificate that is not there is not made for a sudo caller, here through the
# user's link into a root-owned folder ("~/L/.." is that folder's parent, not the home): the TLS
# attempt makes nothing and the log says why.
mkdir -p "$work/system/sub"
ln -s "$work/system/sub" "$home/L"
configured=$home/L/../victim.pem
# made_or_refused: a TLS attempt made the configured file, or refused its absence.
made_or_refused() {
  ask "REFRESH HUBS"
  [ -e "$configured" ] ||
    grep -qF "Unable to load client certificate $configured: it does not exist" "$work/log.txt" ||
    { sleep 0.5; return 1; }
}
expect "CONFIG_WRITE_STRING,/General/SSLClientCert,$configured" 0 OK
wait_for 60 made_or_refused || fail "$configured: no TLS attempt"
grep -qF "Client certificate $configured not made: run through sudo, " "$work/log.txt" ||
  fail "$configured: the log does not say why it was not made"
made=$(find "$work/system" -mindepth 1 -not -path "$work/system/sub")
[ -z "$made" ] || fail "made outside the home: [$made]"
expect "CONFIG_WRITE_STRING,/General/SSLClientCert," 0 OK
cp "$work/roots-cert.pem" "$work/next"
in_place "$work/next"
wait_for 60 logged_in || fail "no login with a plain certificate file: $(cat "$work/hub.out")"
stop_engine

[ "$failures" = 0 ]
