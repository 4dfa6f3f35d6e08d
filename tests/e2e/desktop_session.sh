# The desktop session that the window scripts share; sourced after common.sh, never run. A
# virtual display with a window manager, the accessibility bus (desktop_atspi.py), keys typed
# into the main window, screenshots, and the sanitizer reports of the programs started.
#
#   need_desktop_session "$@"   first: skips (77) without the tools, and runs the script
#                               again under a session bus of its own
#   start_display               then, with $work set and $pids collecting ids
#   shot <name>                 with $shots the screenshot directory

desktop_helpers=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

need_desktop_session() {
  local tool
  for tool in Xvfb openbox trayer xdotool xwininfo import dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is missing (scripts/setup)" >&2; exit 77; }
  done
  /usr/bin/python3 -c "import pyatspi" 2>/dev/null ||
    { echo "skipped: python3-pyatspi is missing (scripts/setup)" >&2; exit 77; }
  # The accessibility bus needs a session bus of the test's own. It keeps its socket in the
  # runtime directory, else in the home that every test shares: one of the test's own, so
  # that a test beside it, ending, does not take its bus away.
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    XDG_RUNTIME_DIR=$(mktemp -d) && export XDG_RUNTIME_DIR
    exec dbus-run-session -- "$0" "$@"
  fi
}

atspi() { /usr/bin/python3 "$desktop_helpers/desktop_atspi.py" "$@"; }
shot() { mkdir -p "$shots" && import -window root "$shots/$1.png" && echo "screenshot: $shots/$1.png"; }

# The display and its window manager; programs built with AddressSanitizer write their
# reports under $work/sanitizer.
start_display() {
  mkdir -p "$work/sanitizer"
  case "${ASAN_OPTIONS:-}" in
    *log_path=*) ;;
    *) export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}log_path=$work/sanitizer/report" ;;
  esac
  export DISPLAY=:7
  Xvfb "$DISPLAY" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  wait_for 60 xdotool getdisplaygeometry >/dev/null 2>&1 || { fail "Xvfb did not start"; exit 1; }
  openbox >/dev/null 2>&1 &
  pids+=($!)
}
no_sanitizer_report() {
  [ -z "$(ls -A "$work/sanitizer")" ] || fail "$1: sanitizer report: $(cat "$work"/sanitizer/*)"
}

frame_id() { xdotool search --name "^Remoxa" 2>/dev/null | sed -n 1p; }
# keys <key...>: typed into the main window.
keys() {
  xdotool windowactivate --sync "$(frame_id)" >/dev/null 2>&1
  xdotool key --delay 80 "$@"
}
# walk_to <pane line>: moves down the hub tree, opening each item on the way, until the
# details pane of the focused item holds the line (at most 30 steps). Each step waits for the
# pane to show the next item (neighbours never show the same rows), so that a read never
# takes the item left behind for the one reached.
open_tree() { atspi focus-tree && keys Home; }
pane_changed() { [ "$(atspi labels)" != "$1" ]; }
walk_to() {
  local step shown
  shown=$(atspi labels)
  for step in $(seq 30); do
    grep -qxF -- "$1" <<<"$shown" && return 0
    keys plus Down
    wait_for 10 pane_changed "$shown" || break
    shown=$(atspi labels)
  done
  fail "the tree never reached [$1]: [$shown]"
  return 1
}
