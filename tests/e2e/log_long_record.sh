#!/usr/bin/env bash
# A hub sends numbered server texts and then one of 140,000 bytes in one line, more than the
# log file's limit. "SHOW LOG" through the client and the log in the support archive hold
# every numbered record the log files hold, the long one cut and marked as cut, both while
# the long record ends the current file and once a later record has turned the file over.
# Runs in private namespaces (in_private_sysfs.sh --init).
#   log_long_record.sh <rmxumanager-headless> <vhcisim> <hubsim>
set -uo pipefail
. "$(dirname "$0")/common.sh"
skip_outside_private_namespaces
headless=$1 vhcisim=$2 hubsim=$3
begin_engine_script

texts=300
long=140000
mount_stand_in
serve_hub --model demo --tls --server-texts "$texts" --large-server-text "$long" --large-server-text-one-line
export HOME=$work/home
mkdir -p "$HOME/.Remoxa"
ready_client_certificate "$HOME/.Remoxa"
log=$work/log.txt

# The numbered records, one number a line, sorted.
numbers() { grep -o "INFO  :Hub text [0-9]* of $texts\$" | sed 's/.*Hub text \([0-9]*\) .*/\1/' | sort -n; }
in_files() { cat "$log.0" "$log" 2>/dev/null | numbers; }
long_logged() { grep -qs "INFO  :Large hub text of $long bytes " "$log.0" "$log"; }

# shows <what> <text>: the text holds every numbered record the files hold, and the long one's
# beginning with the mark of its cut.
shows() {
  local held shown
  held=$(in_files)
  shown=$(numbers <<<"$2")
  [ -n "$held" ] || fail "$1: the log files hold no numbered record"
  [ "$shown" = "$held" ] ||
    fail "$1: $(grep -c . <<<"$shown") numbered records of the $(grep -c . <<<"$held") the files hold [$(head -c 300 <<<"$2")]"
  local long_shown
  long_shown=$(grep -o "Large hub text.\{0,40\}" <<<"$2")
  grep -qE "INFO  :Large hub text of $long bytes [0-9 ]+ \[cut: [0-9]+ more bytes of this line not shown\]\$" <<<"$2" ||
    fail "$1: the long record is not shown cut [${long_shown:0:200}]"
}

# shows_everywhere <when>: through "SHOW LOG" and in the support archive's log.
shows_everywhere() {
  local archive prefix="rmxumanager_support.bin written to: "
  ask "SHOW LOG"
  [ "$status" = 0 ] || fail "SHOW LOG $1: status $status"
  shows "SHOW LOG $1" "$answer"
  ask "SUPPORT FILE"
  [ "$status" = 0 ] && [ "${answer:0:${#prefix}}" = "$prefix" ] || fail "SUPPORT FILE $1: status $status, answer [$answer]"
  archive="${answer#"$prefix"}/rmxumanager_support.bin"
  shows "the support archive's log $1" "$(unzip -p "$archive" rmxumanager_log.txt 2>/dev/null)"
}

start_engine
expect "KNOWN HUB ADD,127.0.0.1:$port" 0 OK
expect "SET CLIENTID,client-e2e" 0 OK
wait_for 120 long_logged || fail "the long text was not logged: $(tail -c 300 "$log")"
[ "$(in_files | wc -l)" = "$texts" ] || fail "the log files hold $(in_files | wc -l) numbered records"
shows_everywhere "after the long record"

# No hub to send its texts again; the records of a new start turn the file over, and the long
# record ends the older copy.
expect "KNOWN HUB REMOVE ALL" 0 OK
stop_engine
start_engine
long_logged_before() { grep -qs "INFO  :Large hub text of $long bytes " "$log.0"; }
wait_for 60 long_logged_before || fail "the log did not turn over: $(ls -l "$work")"
shows_everywhere "after the file turned over"
stop_engine

[ "$failures" = 0 ]
