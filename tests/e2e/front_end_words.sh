#!/usr/bin/env bash
# The words the desktop front end sends to a running service, against the real headless
# daemon beside the controller stand-in and a simulated hub on loopback, each request sent
# through the command-line client: the settings and certificate words round-trip and persist
# across a restart, DELETE_CONFIG_ON_EXIT empties the settings when the daemon stops, the
# desktop program started without arguments completes its handshake with the daemon (its
# exchange is recorded with strace) and ends with status 0 on SIGTERM, "EVT" uses a device
# only for the pairs the front end forwards, and a run of generated "EVT" requests leaves
# the daemon answering. Runs in private namespaces (in_private_sysfs.sh --init).
#   front_end_words.sh <rmxumanager-headless> <vhcisim> <hubsim> <rmxumanager>
set -uo pipefail
. "$(dirname "$0")/common.sh"
skip_outside_private_namespaces
headless=$1 vhcisim=$2 hubsim=$3 desktop=$4
program=$(readlink -f "$headless")
work=$(mktemp -d)
pids=()
trap 'end_everything "$program" "$(readlink -f "$desktop")"' EXIT

list_has() { ask LIST && [ "$status" = 0 ] && grep -qE -- "$1" <<<"$answer"; }
binds() { grep -cE "^message type 28 address 1001 " "$work/hub.out"; }


mount_stand_in
home=$work/home
mkdir "$home"
# The client takes its non-ASCII arguments in the locale's encoding.
export HOME=$home LC_ALL=C.UTF-8
ini=$home/.Remoxa/rmxu.ini
certs=$home/.Remoxa/rmxucerts
start_engine

# Settings: the value is the rest of the request, commas kept; writes reach the file.
expect "CONFIG_WRITE_STRING,/General/Note,a, b ,c" 0 OK
expect "CONFIG_READ_STRING,/General/Note" 0 "a, b ,c"
expect "CONFIG_READ_STRING,/General/Absent,x,y" 0 "x,y"
expect "CONFIG_READ_STRING,/General/Absent" 0 ""
expect "CONFIG_WRITE_BOOL,/General/Flag,true" 0 OK
expect "CONFIG_READ_BOOL,/General/Flag,0" 0 TRUE
expect "CONFIG_WRITE_INT,/Transport/KeepAlivePeriod,7,1" 0 OK
expect "CONFIG_READ_INT,/Transport/KeepAlivePeriod,3" 0 7
expect "CONFIG_READ_LONG,/Transport/KeepAlivePeriod,3" 0 7
expect "CONFIG_READ_LONG,/Transport/Absent,-4" 0 -4
for line in "Note=a, b ,c" "Flag=1" "KeepAlivePeriod=7"; do
  grep -qxF "$line" "$ini" || fail "settings file lacks [$line]: $(cat "$ini")"
done

# Certificates live in rmxucerts beside the settings file, which the daemon does not make.
pem=$'-----BEGIN CERTIFICATE-----\nMIIBfront\n-----END CERTIFICATE-----'
expect "CERT_ADD,rmxucerts/HUB1.pem,$pem" 2 ERROR
mkdir "$certs"
expect "CERT_ADD,rmxucerts/HUB1.pem,$pem" 0 OK
expect "CERT_ADD,rmxucerts/HUB2.pem,second" 0 OK
[ "$(cat "$certs/HUB1.pem")" = "$pem" ] || fail "HUB1.pem holds [$(cat "$certs/HUB1.pem")]"
expect "CERT_GET,rmxucerts/HUB1.pem" 0 "$pem"
expect "CERT_REMOVE,rmxucerts/HUB2.pem" 0 OK
[ ! -e "$certs/HUB2.pem" ] || fail "CERT_REMOVE left HUB2.pem"
expect "CERT_LIST,rmxucerts" 0 "HUB1.pem"
# Names that leave the directory are refused and touch nothing.
expect "CERT_GET,rmxucerts/../rmxu.ini" 0 ""
expect "CERT_REMOVE,rmxucerts/../rmxu.ini" 2 ERROR
expect "CERT_REMOVE,$ini" 2 ERROR
expect "CERT_ADD,../outside.pem,x" 2 ERROR
[ -s "$ini" ] && [ ! -e "$home/outside.pem" ] || fail "a refused name touched a file"

# Both persist across a restart.
stop_engine
start_engine
expect "CONFIG_READ_STRING,/General/Note" 0 "a, b ,c"
expect "CONFIG_READ_BOOL,/General/Flag,0" 0 TRUE
expect "CONFIG_READ_INT,/Transport/KeepAlivePeriod,3" 0 7
expect "CERT_GET,rmxucerts/HUB1.pem" 0 "$pem"
expect "CERT_LIST,rmxucerts" 0 "HUB1.pem"

# The desktop program, started without arguments, becomes the daemon's front end: each
# request of its handshake gets the answer it expects, and SIGTERM ends it cleanly.
if command -v xvfb-run >/dev/null && command -v strace >/dev/null; then
  desktop_program=$(readlink -f "$desktop")
  # A leak check at exit stops the process's threads the way a tracer does, which the
  # tracer here does not allow: under AddressSanitizer this one process goes without it.
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$on_virtual_display" strace -qq -ff -b execve -e trace=sendto,recvfrom -s 200 -o "$work/desktop.trace" "$desktop" \
    >"$work/desktop.out" 2>&1 &
  starter=$!
  # Each thread's calls go to a file of its own, named after the thread: the handshake is
  # the main thread's, whose id is the program's. The programs it starts (a session bus) go
  # untraced, or strace would wait for them once the program has ended.
  wait_for 60 eval '[ -n "$(running "$desktop_program")" ]' || fail "the front end did not start: $(cat "$work/desktop.out")"
  front_end=$(running "$desktop_program")
  [ "$(wc -w <<<"$front_end")" = 1 ] || fail "front end processes: [$front_end]"
  trace=$work/desktop.trace.$front_end
  # The command socket's requests end with the byte 4; its answers are read without
  # waiting, unlike the display's.
  sent() { sed -n 's/^sendto([0-9]*, "\(.*\)\\4", .*/\1/p' "$trace" 2>/dev/null; }
  received() {
    sed -n 's/^recvfrom([0-9]*, "\(..*\)", [0-9]*, MSG_DONTWAIT, .*/\1/p' "$trace" 2>/dev/null
  }
  wait_for 60 eval '[ "$(received | wc -l)" -ge 6 ]' ||
    fail "the front end did not finish its handshake: $(cat "$trace" "$work/desktop.out")"
  want_sent=$'IS SERVICE\nIS SERVICE\nVERSION\nCONFIG_READ_STRING,/General/Language,EN-US\nCONFIG_READ_BOOL,/General/QualifyByName,0\nCONFIG_READ_BOOL,/General/QualifyByInterface,0'
  want_received=$'TRUE\nTRUE\n3.1.39.4\nEN-US\nFALSE\nFALSE'
  # Its first exchanges; the window's and the poll's follow.
  [ "$(sent | sed -n 1,6p)" = "$want_sent" ] || fail "front end requests: [$(sent)]"
  [ "$(received | sed -n 1,6p)" = "$want_received" ] || fail "front end answers: [$(received)]"
  # Its poll, on a thread of its own, starts only once its start is over: a signal while the
  # start still reads its settings ends it as given up, with status 1.
  polled() { grep -qs '^sendto([0-9]*, "GET FULL STATE\\4"' "$work"/desktop.trace.*; }
  wait_for 120 polled || fail "the front end did not poll: $(cat "$work/desktop.out")"
  kill -TERM $front_end
  wait_for 60 eval '[ -z "$(running "$desktop_program")" ]' || fail "the front end did not end on SIGTERM"
  wait "$starter" || fail "the front end did not end cleanly on SIGTERM: $(cat "$work/desktop.out")"
  expect VERSION 0 3.1.39.4
else
  fail "xvfb-run or strace is missing"
fi

# "EVT" with a hub: plain TCP needs encryption off, and any link a client id.
serve_hub --model demo
expect "CONFIG_WRITE_BOOL,/General/EncryptAll,0" 0 OK
expect "SET CLIENTID,client-e2e" 0 OK
expect "KNOWN HUB ADD,127.0.0.1:$port" 0 OK
wait_for 60 list_has "^        Demo Storage \(Demo Hub\.1001\) $" || fail "LIST: [$answer]"
expect "GET_CONNECTION_IP_AS_STRING,65537" 0 127.0.0.1
use='address="1001" connectionId="1"'
while IFS= read -r xml; do
  expect "EVT,$xml" 2 "ERROR:XML load failed"
done <<EOF
<QualifiedAddressPayload eventId="16" $use/>
<QualifiedAddressPayload eventId="0" $use/>
<QualifiedAddressPayload $use/>
<QualifiedGroupPayload eventId="63" $use/>
<qualifiedaddresspayload eventId="63" $use/>
<QualifiedAddressPayload eventId="63" $use>
EOF
[ "$(binds)" = 0 ] || fail "a refused EVT reached the hub: $(cat "$work/hub.out")"
expect "EVT,<QualifiedAddressPayload eventId=\"63\" $use/>" 0 OK
wait_for 60 list_has "^        Demo Storage \(Demo Hub\.1001\) \(In-use by you\)$" || fail "EVT 63: LIST [$answer]"
[ "$(binds)" = 1 ] || fail "EVT 63: $(binds) binds at the hub"

# Generated requests of every accepted class, with numbers at their limits, long and
# non-ASCII texts and names with "/" and "..": each is taken, and the daemon still answers.
long=$(printf 'x%.0s' $(seq 3000))
texts=("" "$long" "Drücker ✓ 😀" "../../etc/passwd" "/abs/name" "a,b" "&lt;&amp;&quot;")
numbers=(0 1 65535 65536 4294967295 4294967296 -1 abc)
generated=0
: >"$work/generated"
send_generated() {  # send_generated <xml...>: queued, each ended by a NUL byte
  printf '%s\0' "$@" >>"$work/generated"
  generated=$((generated + $#))
}
for n in "${numbers[@]}"; do
  send_generated \
    "<QualifiedAddressPayload eventId=\"64\" address=\"$n\" connectionId=\"$n\"/>" \
    "<QualifiedGroupPayload eventId=\"66\" group=\"$n\" connectionId=\"$n\"/>" \
    "<PowerCyclePayload eventId=\"125\" address=\"$n\" connectionId=\"$n\" powerCycleType=\"$n\"/>" \
    "<IgnoreDevicePayload eventId=\"79\" idVendor=\"$n\" idProduct=\"$n\" connectionId=\"$n\"/>" \
    "<EmptyPayload eventId=\"108\" extra=\"$n\"/>"
  for t in "${texts[@]}"; do
    send_generated \
      "<AddressConnIdStringPayload eventId=\"30\" address=\"$n\" connectionId=\"$n\" string=\"$t\"/>" \
      "<AddressConnIdStringPayload eventId=\"116\" address=\"$n\" connectionId=\"$n\" string=\"$t\"/>" \
      "<ToggleAutoUsePayload eventId=\"54\" serverSerial=\"$t\" serverName=\"$t\" serverInterfaceName=\"$t\" idProduct=\"$n\" idVendor=\"$n\" address=\"$n\" connectionId=\"$n\" state=\"$n\"/>" \
      "<ToggleAutoUseGroupPayload eventId=\"112\" serverSerial=\"$t\" serverName=\"$t\" serverInterfaceName=\"$t\" group=\"$n\" connectionId=\"$n\" state=\"$n\"/>" \
      "<RenameServerPayload eventId=\"117\" hostnameColonPort=\"$t:$n\" serverSerial=\"$t\" serverName=\"$t\"/>" \
      "<HostPortPayload eventId=\"111\" host=\"$t\" port=\"$n\"/>"
  done
done
[ "$generated" -ge 300 ] || fail "only $generated generated requests"
# One process sends them all over the bare socket, a connection each, as the client frames
# them: a client process per request would take most of the run under a sanitizer.
/usr/bin/python3 - "$work/generated" <<'SEND' || fail "generated EVT requests not all answered OK"
import socket, sys
refused = 0
for xml in open(sys.argv[1], "rb").read().split(b"\0")[:-1]:
    with socket.socket(socket.AF_UNIX) as connection:
        connection.settimeout(10)
        connection.connect("/tmp/rmxu_ipc/socket")
        connection.sendall(b"EVT," + xml + b"\x04")
        answer = b""
        while chunk := connection.recv(4096):
            answer += chunk
    if answer != b"OK":
        print("FAIL: EVT,%r: %r" % (xml[:200], answer[:200]))
        refused += 1
sys.exit(1 if refused else 0)
SEND
expect VERSION 0 3.1.39.4
[ "$(running "$program")" = "$engine" ] || fail "the engine is gone after the generated requests"

# DELETE_CONFIG_ON_EXIT: the settings go when the daemon stops.
expect "DELETE_CONFIG_ON_EXIT" 0 OK
expect "CONFIG_READ_STRING,/General/Note" 0 "a, b ,c"
stop_engine
! grep -q "=" "$ini" 2>/dev/null || fail "settings left after DELETE_CONFIG_ON_EXIT: $(cat "$ini")"

if [ "$failures" = 0 ]; then echo "front-end words: all checks passed"; exit 0; fi
exit 1
