#!/usr/bin/env bash
# The daemon run as root through sudo with its settings in the invoking user's home, where the
# user can swap anything for a link or a named pipe: a link in place of the certificate folder
# lists and removes nothing of the folder it points at, a named pipe in place of the older log
# stalls neither "SUPPORT FILE" nor any other command, and a link there to a root-only file
# puts none of it into "SHOW LOG" or the archive written for the user. Runs in private
# namespaces (in_private_sysfs.sh --init).
#   root_home_files.sh <rmxumanager-headless> <vhcisim>
set -uo pipefail
. "$(dirname "$0")/common.sh"
skip_outside_private_namespaces
headless=$1 vhcisim=$2
program=$(readlink -f "$headless")
work=$(mktemp -d)
pids=()
trap 'end_everything "$program"' EXIT

"$vhcisim" --control "$work/vhci.sock" >/dev/null &
pids+=($!)
wait_for 60 test -e /sys/devices/platform/vhci_hcd.0/attach || fail "the stand-in did not mount"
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

# A link there to a root-only file.
echo "root:the-secret-hash:19000:0:99999:7:::" >"$work/shadow"
chmod 600 "$work/shadow"
ln -s "$work/shadow" "$work/log.txt.0"
answer_lacks "SHOW LOG" "the-secret-hash" || fail "SHOW LOG: [$answer]"
ask "SUPPORT FILE"
archive="${answer#"$prefix"}/rmxumanager_support.bin"
[ "$status" = 0 ] && [ -f "$archive" ] || fail "SUPPORT FILE with a link: status $status, answer [$answer]"
log_entry=$(unzip -p "$archive" rmxumanager_log.txt 2>/dev/null)
grep -q "Using config at" <<<"$log_entry" || fail "SUPPORT FILE: no log in the archive [$log_entry]"
! grep -q "the-secret-hash" <<<"$log_entry" || fail "SUPPORT FILE: the root-only file is in the archive"

stop_engine
[ "$failures" = 0 ]
