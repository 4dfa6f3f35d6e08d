#!/usr/bin/env bash
# in_private_tmp.sh [--dev] <command...>
# Runs a command in a private mount namespace where /tmp is an overlay of the machine's
# /tmp (so build trees under it stay visible) whose changes stay in a throw-away layer:
# the programs' fixed command-socket path never touches the machine's /tmp. With --dev
# it also gets its own /dev (the usual nodes, but no /dev/log), so a test can stand in
# for the system log daemon. Exits 77 (skipped) where the namespace cannot be made.
private_dev=0
if [ "${1:-}" = "--dev" ]; then
  private_dev=1
  shift
fi
if ! unshare -m --propagation private true 2>/dev/null; then
  echo "skipped: cannot create a private mount namespace (needs root)" >&2
  exit 77
fi
export RMXU_PRIVATE_TMP=1
[ "$private_dev" = 1 ] && export RMXU_PRIVATE_DEV=1
exec unshare -m --propagation private bash -c '
  set -e
  private_dev=$1
  shift
  mount -t tmpfs tmpfs /mnt
  mkdir /mnt/upper /mnt/work
  mount -t overlay overlay -o lowerdir=/tmp,upperdir=/mnt/upper,workdir=/mnt/work /tmp
  if [ "$private_dev" = 1 ]; then
    mkdir /mnt/dev
    mount -t tmpfs -o mode=0755 tmpfs /mnt/dev
    for node in null zero full random urandom tty; do
      touch /mnt/dev/$node
      mount --bind /dev/$node /mnt/dev/$node
    done
    mkdir /mnt/dev/pts /mnt/dev/shm
    mount --rbind /dev/pts /mnt/dev/pts
    mount --rbind /dev/shm /mnt/dev/shm
    ln -s /proc/self/fd /mnt/dev/fd
    ln -s /proc/self/fd/0 /mnt/dev/stdin
    ln -s /proc/self/fd/1 /mnt/dev/stdout
    ln -s /proc/self/fd/2 /mnt/dev/stderr
    mount --move /mnt/dev /dev
  fi
  exec "$@"' bash "$private_dev" "$@"
