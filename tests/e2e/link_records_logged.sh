#!/usr/bin/env bash
# Records that a hub link's threads make reach the daemon's log file while the engine is
# otherwise idle, stamped with the time each was made. Each hub completes TLS and answers
# pings but never the login, so the engine ends its link after its login wait; the refresh of
# known hubs is an hour away, so nothing else wakes the main thread. The first hub is known at
# the start and its link's records are in the file before any command is sent; each later
# one is added by a command and its records must come without another. A link's two records
# are in the order they were made and stamped the login wait apart (each when it was made,
# not both at one later moment). After a SIGKILL they are all still there. Whether a record
# waits depends on how the engine's threads happen to meet, so several links are tried.
# Runs in private namespaces (in_private_sysfs.sh --init).
#   link_records_logged.sh <rmxumanager-headless> <vhcisim> <hubsim> <links>
set -uo pipefail
. "$(dirname "$0")/common.sh"
skip_outside_private_namespaces
headless=$1 vhcisim=$2 hubsim=$3 links=$4
begin_engine_script

mount_stand_in
ports=()
for ((i = 1; i <= links; i++)); do
  hub_out=hub$i serve_hub --tls --hold-login-answer
  ports+=("$port")
done
export HOME=$work/home
mkdir -p "$HOME/.Remoxa"
ready_client_certificate "$HOME/.Remoxa"
printf '[General]\nAutoRefreshLookupPeriod=3600\n[Settings]\nClientId=log-e2e\nManualHubs=127.0.0.1:%s\n' \
  "${ports[0]}" >"$HOME/.Remoxa/rmxu.ini"
log=$work/log.txt
connected() { echo "^(.{19}) INFO  :127\.0\.0\.1:$1 connected as connection [0-9]+ \(secure\)$"; }
unanswered() {
  echo "^(.{19}) WARN  :Hub 127\.0\.0\.1:$1 did not answer the login within 7000 ms, closing connection [0-9]+$"
}
both_logged() { grep -qE "$(connected "$1")" "$log" && grep -qE "$(unanswered "$1")" "$log"; }
seconds_of() { date -u -d "$(grep -m 1 -E "$1" "$log" | sed -E "s/$1/\1/")" +%s; }

# check_link <port>: the link to that hub logged both records, in order, the login wait apart.
check_link() {
  if ! wait_for 120 both_logged "$1"; then
    fail "the records of the link to port $1 are not in the log: $(cat "$log")"
    return
  fi
  # Whole seconds of the two ends of a 7-second wait lie at least 6 seconds apart; the wait
  # starts a moment after the connect, and on a busy machine its end is seen late.
  local began ended first
  began=$(seconds_of "$(connected "$1")")
  ended=$(seconds_of "$(unanswered "$1")")
  [ $((ended - began)) -ge 6 ] && [ $((ended - began)) -le 15 ] ||
    fail "the link to port $1 is logged at $began and $ended, not the login wait apart: $(cat "$log")"
  first=$(grep -m 1 -E "$(connected "$1")|$(unanswered "$1")" "$log")
  grep -qE "$(connected "$1")" <<<"$first" || fail "the link to port $1 is logged out of order: $(cat "$log")"
}

start_engine
check_link "${ports[0]}"
for port in "${ports[@]:1}"; do
  expect "KNOWN HUB ADD,127.0.0.1:$port" 0 OK
  check_link "$port"
done

kill -KILL "$engine"
wait_for 60 reaped "$engine" || fail "SIGKILL: the engine did not end"
for port in "${ports[@]}"; do
  both_logged "$port" || fail "after SIGKILL the link to port $port is not in the log: $(cat "$log")"
done

[ "$failures" = 0 ]
