#!/usr/bin/env bash
# Runs a test program under Wine against a mosquitto broker of the build machine on 127.0.0.1:
# one plain listener, one TLS listener whose certificate names 127.0.0.1, and one whose
# certificate names another host, all signed by a CA made here.
#   with-broker.sh <wine> <test program> [its options]
# In place of the test program another driver script of this folder may come, with its arguments
# (with-sims.sh <psu-sim> <wine> <test program>): it runs under the broker and starts the program.
set -euo pipefail
wine=$1 program=$2
shift 2
work=$(mktemp -d)
broker_pid=

finish() {
  [ -n "$broker_pid" ] && kill "$broker_pid" 2>/dev/null && wait "$broker_pid" 2>/dev/null
  if [ "${status:-1}" != 0 ] && [ -e "$work/broker.log" ]; then
    echo "--- broker log:"; tail -n 30 "$work/broker.log"
  fi
  rm -rf "$work"
}
trap 'status=$?; finish' EXIT

# A server certificate for the name (a subjectAltName value), signed by the CA.
server_certificate() {
  local name=$1 alt=$2
  openssl req -newkey rsa:2048 -nodes -subj "/CN=$name" -keyout "$work/$name.key" \
    -out "$work/$name.csr" 2>/dev/null
  printf 'subjectAltName=%s\n' "$alt" >"$work/$name.ext"
  openssl x509 -req -in "$work/$name.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
    -CAcreateserial -days 2 -extfile "$work/$name.ext" -out "$work/$name.pem" 2>/dev/null
}

openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=psu test CA" -days 2 \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
server_certificate here IP:127.0.0.1
server_certificate elsewhere DNS:broker.elsewhere

# Three free ports on the loopback, as the system hands them out.
read -r plain tls other < <(python3 -c '
import socket
ss = [socket.socket() for _ in range(3)]
for s in ss: s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in ss])')

cat >"$work/mosquitto.conf" <<CONF
per_listener_settings true
user $(id -un)
log_dest file $work/broker.log
listener $plain 127.0.0.1
allow_anonymous true
listener $tls 127.0.0.1
allow_anonymous true
cafile $work/ca.pem
certfile $work/here.pem
keyfile $work/here.key
listener $other 127.0.0.1
allow_anonymous true
cafile $work/ca.pem
certfile $work/elsewhere.pem
keyfile $work/elsewhere.key
CONF
broker=$(command -v mosquitto || echo /usr/sbin/mosquitto)
"$broker" -c "$work/mosquitto.conf" &
broker_pid=$!
for port in "$plain" "$tls" "$other"; do
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.05
  done
done

export PSU_WINE_BROKER_PORT=$plain PSU_WINE_TLS_PORT=$tls PSU_WINE_TLS_OTHER_PORT=$other
PSU_WINE_CA_FILE=$("$wine" winepath -w "$work/ca.pem" 2>/dev/null | tr -d '\r')
export PSU_WINE_CA_FILE
if [[ $program == *.sh ]]; then
  "$program" "$@"
else
  "$(dirname "$0")/run-under-wine.sh" "$wine" "$program" "$@"
fi
