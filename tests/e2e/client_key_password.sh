#!/usr/bin/env bash
# A client certificate whose key needs a password, in the headless daemon: nobody can be
# asked, so every TLS attempt to the (simulated) hub logs "Unable to get password with no
# GUI" once, goes on with the empty password and fails to load the key, and the daemon
# keeps answering commands meanwhile. Runs in private namespaces (in_private_sysfs.sh --init).
#   client_key_password.sh <rmxumanager-headless> <vhcisim> <hubsim>
set -uo pipefail
. "$(dirname "$0")/common.sh"
skip_outside_private_namespaces
headless=$1 vhcisim=$2 hubsim=$3
begin_engine_script
count() { grep -c -- "$1" "$work/log.txt"; }
attempts_at_least() { [ "$(count "Unable to load client certificate $key_file")" -ge "$1" ]; }

# The certificate and its key, encrypted, in one file as the engine reads it.
key_file=$work/client.pem
openssl req -x509 -newkey rsa:2048 -subj /CN=client-e2e -days 30 -passout pass:secret \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null || fail "openssl could not make the key"
cat "$work/cert.pem" "$work/key.pem" >"$key_file"
grep -q "ENCRYPTED PRIVATE KEY" "$key_file" || fail "the key is not encrypted"

mount_stand_in
serve_hub --model demo --tls
export HOME=$work/home
mkdir -p "$HOME/.Remoxa"
printf '[General]\nSSLClientCert=%s\n' "$key_file" >"$HOME/.Remoxa/rmxu.ini"

start_engine
expect "KNOWN HUB ADD,127.0.0.1:$port" 0 OK
expect "SET CLIENTID,client-e2e" 0 OK

# Two attempts, each with its one question, and commands answered between them. The failed
# link closes and the hub is tried again at the next lookup after the close, which a refresh
# brings sooner than the engine's own, 30 s on.
wait_for 60 attempts_at_least 1 || fail "no TLS attempt: $(cat "$work/log.txt")"
expect "IS SERVICE" 0 TRUE
tried_again() { expect "REFRESH HUBS" 0 OK && wait_for 2 attempts_at_least 2; }
wait_for 60 tried_again || fail "no second TLS attempt: $(cat "$work/log.txt")"
expect VERSION 0 3.1.39.4
stop_engine
questions=$(count "Unable to get password with no GUI")
attempts=$(count "Unable to load client certificate $key_file")
[ "$questions" = "$attempts" ] || fail "$questions password records for $attempts TLS attempts: $(cat "$work/log.txt")"
grep -q "client logged in" "$work/hub.out" && fail "the hub took a login without the client's key"

[ "$failures" = 0 ]
