#!/usr/bin/env bash
# on_virtual_display.sh <command...>
# Runs a command on a virtual X display of its own (xvfb-run -a) with a keymap cache of its
# own. Every X server of the machine compiles its keymap into /var/lib/xkb, and one that reads
# the file there while another writes it fails to start ("XKB: Failed to compile keymap"), as
# tests that start their displays at the same moment did. The cache is a tmpfs in a private
# mount namespace, so the machine's stays untouched; where no namespace can be made, the
# shared cache serves.
if unshare -m --propagation private true 2>/dev/null; then
  exec unshare -m --propagation private bash -c \
    'mount -t tmpfs tmpfs /var/lib/xkb 2>/dev/null; exec xvfb-run -a "$@"' bash "$@"
fi
exec xvfb-run -a "$@"
