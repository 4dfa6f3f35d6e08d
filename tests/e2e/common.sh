# The helpers every end-to-end script shares; sourced, never run. A script counts its
# failures in $failures and ends with `[ "$failures" = 0 ]`.
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# on_virtual_display <command...>, in place of xvfb-run -a: the same, with a keymap cache of
# its own, without which displays started at the same moment may fail to start.
on_virtual_display=$(cd "$(dirname "${BASH_SOURCE[0]}")/../support" && pwd)/on_virtual_display.sh

# The scripts that start the daemon run only under in_private_sysfs.sh --init, which gives
# them their own PID, mount and network namespaces; elsewhere they are skipped (77).
skip_outside_private_namespaces() {
  [ -n "${RMXU_PRIVATE_PID:-}" ] && return
  echo "skipped: run through tests/support/in_private_sysfs.sh --init" >&2
  exit 77
}

# wait_for <seconds> <command...>: true once the command succeeds. By the clock, since a try
# that asks a program can take longer than the pause between tries. The tries come further
# apart after the first half second: a try may start an instrumented program, and a long wait
# that tried every 50 ms would take the cores from the programs it waits for.
wait_for() {
  local deadline=$((SECONDS + $1)) tries=0
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    tries=$((tries + 1))
    if [ "$tries" -le 10 ]; then sleep 0.05; else sleep 0.25; fi
  done
}

# listening <socket path>: a connect to the AF_UNIX socket succeeds. The file alone is no sign:
# a server binds (and the file appears) before it listens, and a connect in between is refused.
listening() {
  /usr/bin/python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).connect(sys.argv[1])' "$1" 2>/dev/null
}

# running <program path>: the ids of the processes running that file, one a line. One find
# reads every process's link: a readlink a process took seconds on a busy machine.
running() {
  local process program
  while read -r process program; do
    [ "$program" = "$1" ] && echo "${process#/proc/}"
  done < <(find /proc -mindepth 2 -maxdepth 2 -name exe -printf '%h %l\n' 2>/dev/null)
  return 0
}

# child_running <parent id> <program path>: the id of the parent's child that runs the program
# (as xvfb-run's child, the desktop program), never another test's copy of it.
child_running() {
  local pid
  for pid in $(pgrep -P "$1"); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$(readlink -f "$2")" ] && echo "$pid"
  done
  return 0
}

# Under in_private_sysfs.sh --init the namespace's first process writes one line per process
# it reaps to $RMXU_REAPED: "<pid> exited <status>" or "<pid> killed <signal>".
reaped() { grep -q "^$1 " "$RMXU_REAPED"; }
end_of() { sed -n "s/^$1 //p" "$RMXU_REAPED"; }

# With $headless the program under test: ask <request> leaves the client's answer in $answer
# and its exit status in $status; expect <request> <exit status> <answer> checks both.
ask() {
  answer=$("$headless" -t "$1" 2>&1)
  status=$?
}
expect() {
  ask "$1"
  [ "$status" = "$2" ] && [ "$answer" = "$3" ] ||
    fail "$1: status $status, answer [$answer]; expected $2 [$3]"
}
# answer_has / answer_lacks <request> <pattern>: the request succeeds and its answer has, or
# lacks, a line matching the pattern (grep -E).
answer_has() { ask "$1" && [ "$status" = 0 ] && grep -qE -- "$2" <<<"$answer"; }
answer_lacks() { ask "$1" && [ "$status" = 0 ] && ! grep -qE -- "$2" <<<"$answer"; }

# end_everything <program path...>: kills what still runs of each program and of the
# processes the script started (their ids in $pids), then removes $work. For an EXIT trap.
end_everything() {
  local pid
  for pid in $(for program in "$@"; do running "$program"; done); do kill -KILL "$pid"; done
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}

# With $vhcisim the stand-in's path: mount_stand_in starts it on $work/vhci.sock and waits
# until its controller is mounted.
mount_stand_in() {
  "$vhcisim" --control "$work/vhci.sock" >/dev/null &
  pids+=($!)
  wait_for 60 test -e /sys/devices/platform/vhci_hcd.0/attach || fail "the stand-in did not mount"
}
# hide_controller: an empty tmpfs over /sys/devices/platform hides any controller (umount
# /sys/devices/platform shows it again), and the module loader is a stand-in that cannot help:
# it appends its arguments to $work/modprobe.calls, and what its standard input is to
# $work/modprobe.input, and fails. While $work/modprobe.hangs exists it hangs in a child of its
# own ("sleep 600", as an install rule's command would), and while $work/modprobe.stalls names
# a file it reads it itself (one whose read never returns holds it in the kernel). Only in the
# private namespaces.
hide_controller() {
  mount -t tmpfs tmpfs /sys/devices/platform || { fail "cannot lay an empty tmpfs over the controller"; return 1; }
  mkdir "$work/loader"
  mount -t tmpfs tmpfs "$work/loader" && mkdir "$work/loader/upper" "$work/loader/work" &&
    printf '#!/bin/sh\necho "$*" >> %s/modprobe.calls\nreadlink /proc/$$/fd/0 >> %s/modprobe.input\n[ -e %s/modprobe.hangs ] && sleep 600\n[ -s %s/modprobe.stalls ] && exec dd if="$(cat %s/modprobe.stalls)" of=/dev/null bs=1 count=1 status=none\nexit 1\n' \
      "$work" "$work" "$work" "$work" "$work" >"$work/loader/upper/modprobe" &&
    chmod 755 "$work/loader/upper/modprobe" &&
    mount -t overlay overlay \
      -o "lowerdir=/usr/sbin,upperdir=$work/loader/upper,workdir=$work/loader/work" /usr/sbin ||
    { fail "cannot lay the module loader stand-in"; return 1; }
}
# loader_hangs: the stand-in's child that hangs runs.
loader_hangs() { [ -n "$(pgrep -fx "sleep 600")" ]; }
# loader_gone: nothing of the module loader stand-in runs any more.
loader_gone() { [ -z "$(pgrep -f "modprobe vhci-hcd|sleep 600|of=/dev/null bs=1 count=1")" ]; }

# ready_client_certificate <settings folder>: a client certificate like the engine's own (CN=CN,
# serial 5, on a P-256 key) waits there, so that the engine's first link does not make one. A
# 4096-bit key takes the engine seconds of CPU, and only the scripts about that key need it made.
ready_client_certificate() {
  local file=$1/rmxu_client_cert.pem
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=CN -set_serial 5 \
    -days 3650 -keyout "$file" -out "$file.certificate" 2>/dev/null &&
    cat "$file.certificate" >>"$file" && rm "$file.certificate" && chmod 600 "$file" ||
    fail "openssl could not make the client certificate"
}

# With $hubsim the simulator's path: serve_hub <options...> starts one simulated hub, its
# output in $work/hub.out (or $work/$hub_out.out when hub_out is set, for a script that serves
# several), and once it listens leaves its port in $port.
serve_hub() {
  local out=$work/${hub_out:-hub}.out
  "$hubsim" "$@" >"$out" 2>&1 &
  pids+=($!)
  wait_for 60 grep -qsE "^listening on 127\.0\.0\.1:[0-9]+$" "$out" || fail "the hub did not listen: $(cat "$out")"
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$out")
}

# With $headless the program under test: begin_engine_script leaves its resolved path in
# $program, a work directory in $work and an empty $pids, and sets the EXIT trap that ends
# what the script started (end_everything).
begin_engine_script() {
  program=$(readlink -f "$headless")
  work=$(mktemp -d)
  pids=()
  trap 'end_everything "$program"' EXIT
}

# With $program the daemon's resolved path: start_engine <options...> starts it without
# discovery, logging to $work/log.txt (to its default file when $default_log is set), its id
# in $engine; stop_engine ends it by STOP and checks that it exited 0 (under the reaping init).
start_engine() {
  local out log=(-l "$work/log.txt")
  [ -n "${default_log:-}" ] && log=()
  out=$("$headless" -e "${log[@]}" "$@" 2>&1)
  [ $? = 0 ] && [ -z "$out" ] || fail "start: printed [$out]"
  engine=$(running "$program")
  [ "$(wc -w <<<"$engine")" = 1 ] || fail "start: engines [$engine]"
}
stop_engine() {
  expect STOP 0 OK
  wait_for 60 reaped "$engine" || fail "STOP: the engine did not end"
  grep -qx "$engine exited 0" "$RMXU_REAPED" || fail "STOP: the engine $(grep "^$engine " "$RMXU_REAPED")"
}
