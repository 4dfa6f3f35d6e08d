#!/usr/bin/env bash
# The headless program must start on a machine without any desktop libraries.
set -euo pipefail
libraries=$(ldd "$1")
if grep -Ei 'gtk|gdk|x11|wayland|wx_gtk|cairo|pango' <<<"$libraries"; then
  echo "rmxumanager-headless links desktop libraries" >&2
  exit 1
fi
grep -q 'wx_baseu' <<<"$libraries"
