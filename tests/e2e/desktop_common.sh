# The helpers of the scripts that test the desktop program as its users see it; sourced after
# common.sh, never run. The sourcing script sets $desktop, $hubsim, $shots and $work, keeps
# the ids of what it starts in $pids, and runs under a session bus of its own.
#   desktop_checks                  skips (77) without the tools these tests need
#   atspi <command...>              desktop_atspi.py
#   start_display <display>         Xvfb on that display (":7") with openbox; each script has a
#                                   number of its own, since X clients look for a display's
#                                   abstract socket, which the machine shares, before its file
#   start_vhci <vhcisim>            the controller stand-in, its control socket $work/vhci.sock
#   shot <name>                     a screenshot of the whole display into $shots
#   start_hub <name> <options...>   a simulated hub with TLS: its port in $port, its id in $hub_pid
#   start_window <name> <options...>
#                                   the desktop program with its log in $work/<name>.log, its id
#                                   in $window
#   ended <name> <status>           the program ended with that status and its last log line
#   frame_id, keys <key...>         the main window's X id; keys typed into it
desktop_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

desktop_checks() {
  local tool
  for tool in Xvfb openbox trayer xdotool xwininfo import dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is missing (scripts/setup)" >&2; exit 77; }
  done
  /usr/bin/python3 -c "import pyatspi" 2>/dev/null ||
    { echo "skipped: python3-pyatspi is missing (scripts/setup)" >&2; exit 77; }
}

atspi() { /usr/bin/python3 "$desktop_here/desktop_atspi.py" "$@"; }

shot() { import -window root "$shots/$1.png" && echo "screenshot: $shots/$1.png"; }

# Programs built with AddressSanitizer write their reports into $work/sanitizer.
watch_sanitizer() {
  mkdir "$work/sanitizer"
  case "${ASAN_OPTIONS:-}" in
    *log_path=*) ;;
    *) export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}log_path=$work/sanitizer/report" ;;
  esac
}
no_sanitizer_report() {
  [ -z "$(ls -A "$work/sanitizer")" ] || fail "$1: sanitizer report: $(cat "$work"/sanitizer/*)"
}

hub_says() { grep -qE -- "$2" "$work/$1.out"; }
start_hub() {
  local name=$1
  shift
  "$hubsim" --model demo --tls "$@" >"$work/$name.out" 2>&1 &
  hub_pid=$!
  pids+=("$hub_pid")
  wait_for 60 hub_says "$name" "^listening on 127\.0\.0\.1:[0-9]+$" || fail "$name did not listen"
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/$name.out")
}

start_display() {
  export DISPLAY=$1
  # Only the socket file in the private /tmp: the abstract one would be shared with every
  # other test on the machine that uses the same display number.
  Xvfb "$DISPLAY" -screen 0 1280x1024x24 -nolisten tcp -nolisten local >/dev/null 2>&1 &
  pids+=($!)
  wait_for 60 xdotool getdisplaygeometry >/dev/null 2>&1 || { fail "Xvfb did not start"; exit 1; }
  openbox >/dev/null 2>&1 &
  pids+=($!)
}

start_vhci() {
  "$1" --control "$work/vhci.sock" >/dev/null &
  pids+=($!)
  wait_for 60 test -e /sys/devices/platform/vhci_hcd.0/attach || fail "the stand-in did not mount"
}

start_window() {
  local name=$1
  shift
  "$desktop" -e -l "$work/$name.log" "$@" >"$work/$name.out" 2>&1 &
  window=$!
  pids+=("$window")
}
ended() {
  wait_for 120 bash -c "! kill -0 $window 2>/dev/null" || { fail "$1: the program did not end"; return; }
  wait "$window"
  local status=$?
  [ "$status" = "$2" ] || fail "$1: exit status $status, not $2: $(cat "$work/$1.out")"
  [ "$(tail -n 1 "$work/$1.log" | sed 's/^[0-9-]* [0-9:]* //')" = "INFO  :Remoxa stopping with exit 0." ] ||
    fail "$1: last log line [$(tail -n 1 "$work/$1.log")]"
  no_sanitizer_report "$1"
}

frame_id() { xdotool search --name "^Remoxa" 2>/dev/null | sed -n 1p; }
keys() {
  xdotool windowactivate --sync "$(frame_id)" >/dev/null 2>&1
  xdotool key --delay 80 "$@"
}
