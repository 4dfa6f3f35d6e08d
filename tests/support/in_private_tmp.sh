#!/usr/bin/env bash
# Runs a command with its own empty /tmp, in a private mount namespace, so that the fixed
# command-socket path of the programs never touches the machine's own /tmp. Exits 77
# (skipped) where the namespace cannot be made.
if ! unshare -m --propagation private true 2>/dev/null; then
  echo "skipped: cannot create a private mount namespace (needs root)" >&2
  exit 77
fi
export RMXU_PRIVATE_TMP=1
exec unshare -m --propagation private sh -c 'mount -t tmpfs tmpfs /tmp || exit 77; exec "$@"' sh "$@"
