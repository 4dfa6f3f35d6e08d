# The helpers of the desktop end-to-end scripts, on top of common.sh; sourced, never run.
# A script sets desktop, headless, vhcisim, hubsim and shots from its arguments, then calls
# desktop_session "$@" and desktop_start <display>; afterwards the display, its window manager,
# the vhci_hcd stand-in and a session bus run, and $work, $program and $pids are set.
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
desktop_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Skips (77) without the tools; re-runs the script under a session bus of its own, which the
# accessibility bus needs, with a runtime directory of its own: the accessibility bus puts its
# socket there, where no other session (another test run at the same time) can take its place.
desktop_session() {
  skip_outside_private_namespaces
  local tool
  for tool in Xvfb openbox trayer xdotool xwininfo import dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is missing (scripts/setup)" >&2; exit 77; }
  done
  /usr/bin/python3 -c "import pyatspi" 2>/dev/null ||
    { echo "skipped: python3-pyatspi is missing (scripts/setup)" >&2; exit 77; }
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    XDG_RUNTIME_DIR=$(mktemp -d) || exit 1
    export XDG_RUNTIME_DIR RMXU_DESKTOP_RUNTIME=$XDG_RUNTIME_DIR
    exec dbus-run-session -- "$0" "$@"
  fi
}

# atspi <command...>: what desktop_atspi.py prints for the command, and its exit status. One
# process answers all the commands of a script (desktop_start starts it): started anew for each
# one, Python and its link to the accessibility bus took most of the time of a step.
atspi_serve() {
  mkfifo "$work/atspi.requests" "$work/atspi.replies" || { fail "no pipes for desktop_atspi.py"; exit 1; }
  exec {atspi_requests}<>"$work/atspi.requests" {atspi_replies}<>"$work/atspi.replies"
  /usr/bin/python3 "$desktop_here/desktop_atspi.py" serve "$work/atspi.requests" "$work/atspi.replies" >&2 &
  atspi_server=$!
  pids+=("$atspi_server")
}
# atspi_field: the next field of an answer in $field, as long as the server runs (each of its
# commands has its own bound) and at most 10 minutes.
atspi_field() {
  local piece deadline=$((SECONDS + 600))
  field=
  until IFS= read -r -d '' -t 1 -u "$atspi_replies" piece; do
    field+=$piece
    kill -0 "$atspi_server" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ] || return 1
  done
  field+=$piece
}
atspi() {
  local request=$BASHPID.$RANDOM.$RANDOM field answered status
  {
    flock 9
    printf '%s\0' "$request" "$#" "$@" >&"$atspi_requests"
    # An answer left behind by a request given up on is not this one's.
    while atspi_field && answered=$field && atspi_field && status=$field && atspi_field; do
      [ "$answered" = "$request" ] && break
    done
  } 9>"$work/atspi.lock"
  [ "${answered:-}" = "$request" ] || { echo "desktop_atspi.py gave no answer to: $*"; return 1; }
  printf '%s' "$field"
  return "$status"
}
shot() { import -window root "$shots/$1.png" && echo "screenshot: $shots/$1.png"; }

# desktop_start <display number>
desktop_start() {
  program=$(readlink -f "$desktop")
  work=$(mktemp -d)
  pids=()
  trap 'end_everything "$program"; rm -rf "${RMXU_DESKTOP_RUNTIME:-}"' EXIT
  mkdir -p "$shots"
  # Programs built with AddressSanitizer write their reports here.
  mkdir "$work/sanitizer"
  case "${ASAN_OPTIONS:-}" in
    *log_path=*) ;;
    *) export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}log_path=$work/sanitizer/report" ;;
  esac
  export DISPLAY=:$1
  # The server compiles its keymap into a cache that every server of the machine shares, and
  # one that reads it while another writes it fails to start: this one gets its own.
  mount -t tmpfs tmpfs /var/lib/xkb || { fail "cannot lay a keymap cache of its own"; exit 1; }
  # Without -noreset the server resets whenever its last client leaves, and refuses the
  # clients that come meanwhile: the first ones here come and go one after another.
  Xvfb "$DISPLAY" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>"$work/xvfb.err" &
  pids+=($!)
  wait_for 60 xdotool getdisplaygeometry >/dev/null 2>&1 || { fail "Xvfb did not start: $(cat "$work/xvfb.err")"; exit 1; }
  openbox >/dev/null 2>&1 &
  pids+=($!)
  watch_windows
  atspi_serve
  mount_stand_in
}

# The X server's own account of the windows shown: xev prints every window mapped on the
# screen (a program's own, or the frame the window manager gives it), with marks the script
# sets between them, in the server's order. A window shown for a moment is in it too.
watch_windows() {
  xev -root -event substructure -event property >"$work/x-events" 2>"$work/xev.err" &
  local watcher=$!
  pids+=("$watcher")
  # Set again until seen: one set before xev watches is not in the account.
  wait_for 60 eval 'set_mark start && grep -qF "(_RMXU_MARK_start)" "$work/x-events"' || {
    fail "xev does not watch the screen ($(kill -0 "$watcher" 2>/dev/null && echo running || echo ended)):" \
      "$(cat "$work/xev.err"), $(grep -c . "$work/x-events") lines: $(tail -n 4 "$work/x-events")"
    exit 1
  }
}
set_mark() { xprop -root -f "_RMXU_MARK_$1" 8s -set "_RMXU_MARK_$1" "$1"; }
# x_mark <name>: a mark in the account (a property of the root window), once xev has it.
x_mark() { set_mark "$1" && wait_for 60 grep -qF "(_RMXU_MARK_$1)" "$work/x-events"; }
# maps_since <name>: how many windows were mapped after that mark; sets a mark of its own
# first, so that everything the server did until now is in the account.
maps_since() {
  x_mark "$1-seen" || { echo "unknown"; return; }
  sed -n "/(_RMXU_MARK_$1)/,\$p" "$work/x-events" | grep -c "^MapNotify event"
}
# nothing_shown_since <name> <after what>: no window was mapped after that mark.
nothing_shown_since() {
  local maps
  maps=$(maps_since "$1")
  [ "$maps" = 0 ] || fail "$1: $maps windows shown after $2"
}

# gave_up <name> <signal> <program id> <printed> [seconds]: the signal, sent to the program
# while its start waits, ends it within the seconds (5 unless told) with status 1 and
# <printed> on standard output ($work/<name>.out), and nothing was shown after it (no box, no
# window, no prompt). A start that builds its window before it ends is told a busy machine's
# bound; the seconds each end took are reported.
gave_up() {
  local name=$1 pid=$3 bound=${5:-5} signalled status
  x_mark "$name" || fail "$name: no mark on the screen"
  kill -"$2" "$pid"
  signalled=$SECONDS
  if ! wait_for "$bound" bash -c "! kill -0 $pid 2>/dev/null"; then
    fail "$name: not ended $bound s after SIG$2: boxes [$(atspi message-boxes "Remoxa Manager")]"
    kill -KILL "$pid"
  fi
  echo "$name: ended within $((SECONDS - signalled + 1)) s of SIG$2"
  wait "$pid"
  status=$?
  [ "$status" = 1 ] || fail "$name: exit status $status"
  [ "$(cat "$work/$name.out")" = "$4" ] || fail "$name: printed [$(cat "$work/$name.out")]"
  nothing_shown_since "$name" "SIG$2"
  no_sanitizer_report "$name"
}

no_sanitizer_report() {
  [ -z "$(ls -A "$work/sanitizer")" ] || fail "$1: sanitizer report: $(cat "$work"/sanitizer/*)"
}
ports_in_use() { "$vhcisim" --control "$work/vhci.sock" --send ports | grep -c " used "; }
ports_used() { [ "$(ports_in_use)" = "$1" ]; }

hub_says() { grep -qE -- "$2" "$work/$1.out"; }
# start_hub <name> <hubsim options...>: its port in $port, its id in $hub_pid.
start_hub() {
  local name=$1
  shift
  "$hubsim" --model demo --tls "$@" >"$work/$name.out" 2>&1 &
  hub_pid=$!
  pids+=("$hub_pid")
  wait_for 60 hub_says "$name" "^listening on 127\.0\.0\.1:[0-9]+$" || fail "$name did not listen"
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/$name.out")
}

# start_window <name> [options...]: the program, its log in $work/<name>.log, its id in
# $window.
start_window() {
  local name=$1
  shift
  "$desktop" -e -l "$work/$name.log" "$@" >"$work/$name.out" 2>&1 &
  window=$!
  pids+=("$window")
}
# ended <name> <status>: the program ended with that status and its last log line.
ended() {
  wait_for 120 bash -c "! kill -0 $window 2>/dev/null" || { fail "$1: the program did not end"; return; }
  wait "$window"
  local status=$?
  [ "$status" = "$2" ] || fail "$1: exit status $status, not $2: $(cat "$work/$1.out")"
  [ "$(tail -n 1 "$work/$1.log" | sed 's/^[0-9-]* [0-9:]* //')" = "INFO  :Remoxa stopping with exit 0." ] ||
    fail "$1: last log line [$(tail -n 1 "$work/$1.log")]"
  # A prompt open at the exit closed first, rather than being left to the exit's bound.
  ! grep -q "A prompt did not close" "$work/$1.log" || fail "$1: $(grep "A prompt did not close" "$work/$1.log")"
  no_sanitizer_report "$1"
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
# takes the item left behind for the one reached. A walk reads each row once, on its way
# past: a line that an update still has to bring is waited for (atspi wait-labels) on a row
# walked to by what it shows already.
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
