#!/usr/bin/env bash
# in_private_sysfs.sh [--init <program>] <command...>
# Runs a command with a network namespace of its own (lo up, so the usbip listener's
# abstract socket name cannot meet another test's) and a private mount namespace, in which
# a test may lay a tmpfs over /sys/devices/platform and mount the virtual host controller
# stand-in there without touching the machine's /sys. /tmp is a private overlay as in
# in_private_tmp.sh. With --init the command also gets a PID namespace (and its own /proc)
# whose first process is <program> (tests/support/ReapingInit.cpp), which reports every
# process it reaps in /tmp/reaped; RMXU_PRIVATE_PID is then set. Exits 77 (skipped) where
# the namespaces cannot be made.
init=
if [ "${1:-}" = "--init" ]; then
  init=$2
  shift 2
  if ! unshare -p -f --mount-proc true 2>/dev/null; then
    echo "skipped: cannot create a PID namespace (needs root)" >&2
    exit 77
  fi
  export RMXU_PRIVATE_PID=1
fi
if ! unshare -n -m --propagation private true 2>/dev/null; then
  echo "skipped: cannot create network and mount namespaces (needs root)" >&2
  exit 77
fi
if [ ! -c /dev/fuse ]; then
  echo "skipped: no /dev/fuse" >&2
  exit 77
fi
export RMXU_PRIVATE_NET=1 RMXU_PRIVATE_TMP=1 RMXU_PRIVATE_SYSFS=1
exec unshare -n -m --propagation private bash -c '
  init=$1
  shift
  skip() {
    echo "skipped: $1" >&2
    exit 77
  }
  ip link set lo up || skip "cannot bring up lo"
  mount -t tmpfs tmpfs /mnt && mkdir /mnt/upper /mnt/work &&
    mount -t overlay overlay -o lowerdir=/tmp,upperdir=/mnt/upper,workdir=/mnt/work /tmp ||
    skip "cannot mount a private /tmp"
  # The command gets a mount namespace of its own under the init: the stand-in refuses to
  # mount in the namespace of the process with id 1.
  [ -z "$init" ] || exec unshare -p -f --mount-proc --kill-child \
    "$init" /tmp/reaped unshare -m --propagation private "$@"
  exec "$@"' bash "$init" "$@"
