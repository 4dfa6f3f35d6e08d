#!/usr/bin/env bash
# A hub found by multicast DNS links on every run, whichever of its addresses it listens on,
# when its answers come as Avahi sends them by default: over IPv6 the AAAA record alone (its
# IPv6 link-local address), over IPv4 the A and AAAA records, here the IPv4 ones a little
# later. The hub (hubsim) and its responder (mdnsresponder) run in a network namespace of
# their own, joined to the engine's by a veth pair; the headless engine finds the hub, resolves
# its ".local." name and links. Each run starts the engine afresh, so that each link begins
# with its own resolution. Runs under in_private_sysfs.sh --init, so nothing leaves the machine.
#   discovered_hub_links.sh <rmxumanager-headless> <vhcisim> <hubsim> <mdnsresponder>
set -uo pipefail
. "$(dirname "$0")/common.sh"
skip_outside_private_namespaces
headless=$1 vhcisim=$2 hubsim=$3 responder=$4
program=$(readlink -f "$headless")
work=$(mktemp -d)
pids=()
runs=3
trap 'end_everything "$program"' EXIT

skip() {
  echo "skipped: $1" >&2
  exit 77
}
in_hub() { nsenter --target "$hub_side" --net "$@"; }
# start_in_hub <program...>: starts the program in the hub's namespace, its id in $!. nsenter
# execs the program itself, so that id is the program's: a job of in_hub would be a subshell
# whose end leaves the program running into the next run.
start_in_hub() { nsenter --target "$hub_side" --net "$@" & }
link_local_of() {  # link_local_of <interface>: its fe80:: address, in the current namespace
  ip -6 addr show dev "$1" scope link | sed -n 's|^ *inet6 \(fe80::[0-9a-f:]*\)/.*|\1|p'
}
# The addresses are up, and the link-local ones no longer tentative, on both sides.
addresses_ready() {
  local tentative
  tentative=$(ip -6 addr show tentative; in_hub ip -6 addr show tentative)
  [ -n "$(link_local_of veth0)" ] && [ -n "$(in_hub bash -c "$(declare -f link_local_of); link_local_of veth1")" ] &&
    ! grep -q inet6 <<<"$tentative"
}

# The engine's side is this namespace (lo only so far); the hub's side a namespace of its own,
# held by a process that waits until the script ends.
unshare --net sleep infinity &
hub_side=$!
pids+=("$hub_side")
hub_side_apart() { [ "$(readlink "/proc/$hub_side/ns/net")" != "$(readlink /proc/$$/ns/net)" ]; }
wait_for 30 hub_side_apart || skip "cannot create a second network namespace"
ip link add veth0 type veth peer name veth1 netns "$hub_side" || skip "cannot create the veth pair"
for side in "" "in_hub"; do
  dev=veth0 address=10.78.0.1
  [ -z "$side" ] || dev=veth1 address=10.78.0.2
  # DAD would keep the link-local addresses tentative, and unusable, for a second or more.
  $side sysctl -qw net.ipv6.conf.$dev.accept_dad=0 net.ipv6.conf.$dev.disable_ipv6=0 &&
    $side ip link set lo up && $side ip addr add $address/24 dev $dev && $side ip link set $dev up &&
    $side ip route add 224.0.0.0/4 dev $dev || skip "cannot set up $dev"
done
wait_for 30 addresses_ready || skip "the link-local addresses did not come up"
hub_link_local=$(in_hub bash -c "$(declare -f link_local_of); link_local_of veth1")

mount_stand_in

hub_says() { grep -qE -- "$1" "$work/hub.out"; }
list_shows_hub() { ask LIST && [ "$status" = 0 ] && grep -qx " Demo Hub (hub-ll.local.:$port)" <<<"$answer"; }
# The hub's details show the link up, past the certificate check, and the address it took,
# after its name.
peer_shown() {
  ask "LIST FULL" && [ "$status" = 0 ] && grep -qF "STATE: Active (secure)" <<<"$answer" &&
    grep -qF "ADDRESS: hub-ll.local. (" <<<"$answer" && grep -qF "($1)" <<<"$answer"
}

# run <what> <address hubsim listens on> <the address the link takes, as shown>: $runs runs,
# each with a new hub, responder and engine, the hub listening on that address alone. Each hub
# makes a certificate of its own, so each run has a home of its own too: a certificate pinned
# by an earlier run would refuse the new hub.
run() {
  local what=$1 listen=$2 peer=$3 round hub responder_pid
  for round in $(seq "$runs"); do
    : >"$work/hub.out"
    HOME=$(mktemp -d "$work/home.XXXX") && export HOME && mkdir "$HOME/.Remoxa"
    ready_client_certificate "$HOME/.Remoxa"
    start_in_hub "$hubsim" --model demo --tls --listen "$listen" >"$work/hub.out" 2>&1
    hub=$!
    wait_for 60 hub_says "^listening on .*:[0-9]+$" || { fail "$what: the hub did not listen: $(cat "$work/hub.out")"; kill "$hub"; return; }
    port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/hub.out")
    start_in_hub "$responder" --interface veth1 --no-a-on-ipv6 --ipv4-delay 300 \
      --hub "Demo Hub,hub-ll,$port,DEMO-0001,10.78.0.2,$hub_link_local" >"$work/responder.out" 2>&1
    responder_pid=$!
    wait_for 60 grep -q "^responder ready" "$work/responder.out" || fail "$what: the responder did not start"
    rm -f "$work/log.txt"
    out=$("$headless" -l "$work/log.txt" 2>&1)
    [ $? = 0 ] && [ -z "$out" ] || fail "$what: start printed [$out]"
    engine=$(running "$program")
    expect "SET CLIENTID,client-e2e" 0 OK
    if wait_for 60 hub_says "^client logged in: client id \"client-e2e\"" && wait_for 60 list_shows_hub; then
      echo "$what, run $round: linked, through $peer"
      wait_for 60 peer_shown "$peer" || fail "$what, run $round: LIST FULL does not show ($peer): [$answer]"
    else
      fail "$what, run $round: no link; the hub: $(tail -n 5 "$work/hub.out"); the engine's log: $(tail -n 15 "$work/log.txt")"
    fi
    stop_engine
    kill "$responder_pid" "$hub"
    wait "$responder_pid" "$hub" 2>/dev/null
  done
}

run "a hub on its IPv4 address alone" 10.78.0.2 10.78.0.2
run "a hub on its link-local address alone" "$hub_link_local%veth1" "$hub_link_local%veth0"
[ "$failures" = 0 ]
