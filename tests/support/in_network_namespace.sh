#!/usr/bin/env bash
# in_network_namespace.sh <command...>
# Runs a command in a network namespace of its own, so that the multicast a test sends can
# never leave this machine. Inside, a veth pair joins rmxu0 (10.77.0.1/24) and rmxu1
# (10.77.0.2/24), both with IPv6 link-local addresses, and multicast leaves through rmxu0
# unless a socket picks an interface. Both ends sit in the same namespace, so a datagram
# from one end's address arrives at the other end with a local source: accept_local lets
# IPv4 take it, as IPv6 does anyway. /tmp is a private overlay as in in_private_tmp.sh.
# Exits 77 (skipped) where the namespace cannot be made or set up.
if ! unshare -n -m --propagation private true 2>/dev/null; then
  echo "skipped: cannot create a network namespace (needs root)" >&2
  exit 77
fi
export RMXU_PRIVATE_NET=1 RMXU_PRIVATE_TMP=1
exec unshare -n -m --propagation private bash -c '
  skip() {
    echo "skipped: $1" >&2
    exit 77
  }
  # DAD would keep the link-local addresses tentative, and unusable, for a second or more.
  sysctl -qw net.ipv6.conf.all.disable_ipv6=0 net.ipv6.conf.default.disable_ipv6=0 \
    net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0 \
    net.ipv4.conf.all.rp_filter=0 || skip "cannot change the network settings"
  ip link set lo up || skip "cannot bring up lo"
  ip link add rmxu0 type veth peer name rmxu1 || skip "cannot create the veth pair"
  for end in 0 1; do
    dev=rmxu$end
    sysctl -qw net.ipv6.conf.$dev.disable_ipv6=0 net.ipv6.conf.$dev.accept_dad=0 \
      net.ipv4.conf.$dev.accept_local=1 net.ipv4.conf.$dev.rp_filter=0 &&
      ip addr add 10.77.0.$((end + 1))/24 dev $dev &&
      ip link set $dev up || skip "cannot set up $dev"
  done
  # The kernel gives every interface a multicast route of the same weight; these make rmxu0
  # the one the groups are reached through.
  ip route add 224.0.0.0/4 dev rmxu0 || skip "cannot route IPv4 multicast"
  ip -6 route add multicast ff02::/16 dev rmxu0 table local metric 1 ||
    skip "cannot route IPv6 multicast"
  link_local_ready() {
    for dev in rmxu0 rmxu1; do
      ip -6 addr show dev $dev scope link | grep -q "inet6 fe80" || return 1
    done
    ! ip -6 addr show tentative | grep -q inet6
  }
  deadline=$((SECONDS + 30))
  until link_local_ready; do
    [ "$SECONDS" -lt "$deadline" ] || skip "the IPv6 link-local addresses did not come up"
    sleep 0.05
  done
  mount -t tmpfs tmpfs /mnt && mkdir /mnt/upper /mnt/work &&
    mount -t overlay overlay -o lowerdir=/tmp,upperdir=/mnt/upper,workdir=/mnt/work /tmp ||
    skip "cannot mount a private /tmp"
  exec "$@"' bash "$@"
