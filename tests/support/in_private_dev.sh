#!/usr/bin/env bash
# Runs a command with its own /dev (the usual device nodes bound in, but no /dev/log) and
# its own /tmp, in a private mount namespace, so a test can stand in for the system log
# daemon without touching the machine's. Exits 77 (skipped) where that cannot be made.
if ! unshare -m --propagation private true 2>/dev/null; then
  echo "skipped: cannot create a private mount namespace (needs root)" >&2
  exit 77
fi
export RMXU_PRIVATE_DEV=1
exec unshare -m --propagation private bash -c '
  set -e
  mount -t tmpfs tmpfs /tmp
  mkdir /tmp/dev
  mount -t tmpfs -o mode=0755 tmpfs /tmp/dev
  for node in null zero full random urandom tty; do
    touch /tmp/dev/$node
    mount --bind /dev/$node /tmp/dev/$node
  done
  mkdir /tmp/dev/pts /tmp/dev/shm
  mount --rbind /dev/pts /tmp/dev/pts
  mount --rbind /dev/shm /tmp/dev/shm
  ln -s /proc/self/fd /tmp/dev/fd
  ln -s /proc/self/fd/0 /tmp/dev/stdin
  ln -s /proc/self/fd/1 /tmp/dev/stdout
  ln -s /proc/self/fd/2 /tmp/dev/stderr
  mount --move /tmp/dev /dev
  exec "$@"' bash "$@" || exit 77
