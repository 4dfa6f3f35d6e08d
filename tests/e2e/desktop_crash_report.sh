#!/usr/bin/env bash
# The desktop program's crash report: sent SIGSEGV while it waits in its start-up probe (of
# a scripted server that holds the question unanswered), it writes its records to the
# system log, the frames innermost first, prints the crash message (here into its "-r"
# file) and ends by abort. The headless program, crashing the same way, reports nothing.
# Runs with a private /tmp and /dev (in_private_tmp.sh --dev); a small receiver stands in
# for the system log daemon on /dev/log and writes each record after its sender's process id,
# as others share the log: the session bus that the desktop program starts logs there too.
#   desktop_crash_report.sh <rmxumanager> <rmxumanager-headless> <scripted_command_server>
set -uo pipefail
. "$(dirname "$0")/common.sh"
[ -n "${RMXU_PRIVATE_DEV:-}" ] || { echo "skipped: run through tests/support/in_private_tmp.sh --dev" >&2; exit 77; }
command -v xvfb-run >/dev/null || { echo "skipped: xvfb-run is missing" >&2; exit 77; }
desktop=$1 headless=$2 server=$3
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

python3 -c '
import socket, struct, sys
log = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
log.bind("/dev/log")
log.setsockopt(socket.SOL_SOCKET, socket.SO_PASSCRED, 1)
credentials = struct.calcsize("3i")  # pid, uid, gid
with open(sys.argv[1], "ab", buffering=0) as records:
    while True:
        record, ancillary, _, _ = log.recvmsg(65536, socket.CMSG_SPACE(credentials))
        sender = next(struct.unpack("3i", data[:credentials])[0] for level, kind, data in ancillary
                      if (level, kind) == (socket.SOL_SOCKET, socket.SCM_CREDENTIALS))
        records.write(b"%d %s\n" % (sender, record))
' "$work/records" &
pids+=($!)
wait_for 60 test -S /dev/log || fail "the stand-in system log did not start"
: >"$work/records"
# records_of <pid>: the records that process sent, in order.
records_of() { sed -n "s/^$1 //p" "$work/records"; }

printf 'IS SERVICE\t<hold>\n' >"$work/script"
: >"$work/record"
"$server" "$work/script" "$work/record" &
pids+=($!)
wait_for 60 test -S /tmp/rmxu_ipc/socket || fail "the scripted server did not start"

# The desktop program: options, so that its application object makes the probe.
"$on_virtual_display" "$desktop" -r "$work/message.txt" >"$work/desktop.out" 2>&1 &
runner=$!
wait_for 120 bash -c "[ \"\$(grep -c '^IS SERVICE\$' '$work/record')\" = 1 ]" || fail "desktop: no probe"
crashing=$(child_running "$runner" "$desktop")
[ -n "$crashing" ] || fail "desktop: the program is not xvfb-run's child"
kill -SEGV "$crashing"
wait "$runner"
status=$?
[ "$status" = 134 ] || fail "desktop: exit status $status, not abort's: $(cat "$work/desktop.out")"
wait_for 60 grep -q "^$crashing .*backtrace complete" "$work/records" || fail "desktop: no last record"
[ "$(cat "$work/message.txt" 2>/dev/null)" = $'Unfortunately Remoxa Manager has crashed.\n\nPlease see syslog for more information.' ] ||
  fail "desktop: message [$(cat "$work/message.txt" 2>/dev/null)]"
head="<11>$(basename "$desktop")\\[$crashing\\]: "
records=$(records_of "$crashing")
first=$(head -n 1 <<<"$records")
last=$(tail -n 1 <<<"$records")
frames=$(sed '1d;$d' <<<"$records")
frame_count=$(grep -c . <<<"$frames")
[[ "$first" =~ ^${head}"Remoxa Manager crashed, backtrace follows..."$ ]] || fail "first record [$first]"
[[ "$last" =~ ^${head}"Remoxa Manager backtrace complete"$ ]] || fail "last record [$last]"
[ "$frame_count" -ge 2 ] && [ "$frame_count" -le 16 ] || fail "$frame_count frame records: $frames"
# Each as backtrace_symbols writes it: the object, maybe a symbol, the address.
grep -qv "^${head}\\[bt\\]: [^ ]*(.*) *\\[0x[0-9a-f]*\\]$" <<<"$frames" && fail "frame records [$frames]"
# Innermost first: the report in the program itself, the framework's signal handler, then
# the signal's return into the C library.
[[ "$(head -n 1 <<<"$frames")" == *"$(basename "$desktop")("* ]] || fail "first frame [$(head -n 1 <<<"$frames")]"
wx_frame=$(grep -n -m 1 "libwx_base" <<<"$frames" | cut -d: -f1)
libc_frame=$(grep -n -m 1 "libc\.so" <<<"$frames" | cut -d: -f1)
[ -n "$wx_frame" ] && [ -n "$libc_frame" ] && [ "$wx_frame" -lt "$libc_frame" ] || fail "frame order [$frames]"

# The headless program has no crash report: it dies (by abort, once the framework has had
# the signal) without a record or a message.
: >"$work/records"
"$headless" -r "$work/headless.txt" >"$work/headless.out" 2>&1 &
headless_pid=$!
wait_for 60 bash -c "[ \"\$(grep -c '^IS SERVICE\$' '$work/record')\" = 2 ]" || fail "headless: no probe"
kill -SEGV "$headless_pid"
wait "$headless_pid"
status=$?
[ "$status" -gt 128 ] || fail "headless: exit status $status"
# Whatever the program sent came before this marker.
logger -u /dev/log -d "marker"
wait_for 60 grep -q "marker" "$work/records" || fail "the stand-in system log took no marker"
[ -z "$(records_of "$headless_pid")" ] || fail "headless: records [$(records_of "$headless_pid")]"
[ ! -e "$work/headless.txt" ] || fail "headless: message [$(cat "$work/headless.txt")]"

[ "$failures" = 0 ]
