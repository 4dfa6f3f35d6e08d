#!/usr/bin/env bash
# in_private_sysfs.sh <command...>
# Runs a command with a network namespace of its own (lo up, so the usbip listener's
# abstract socket name cannot meet another test's) and a private mount namespace, in which
# a test may lay a tmpfs over /sys/devices/platform and mount the virtual host controller
# stand-in there without touching the machine's /sys. /tmp is a private overlay as in
# in_private_tmp.sh. Exits 77 (skipped) where the namespaces cannot be made.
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
  skip() {
    echo "skipped: $1" >&2
    exit 77
  }
  ip link set lo up || skip "cannot bring up lo"
  mount -t tmpfs tmpfs /mnt && mkdir /mnt/upper /mnt/work &&
    mount -t overlay overlay -o lowerdir=/tmp,upperdir=/mnt/upper,workdir=/mnt/work /tmp ||
    skip "cannot mount a private /tmp"
  exec "$@"' bash "$@"
