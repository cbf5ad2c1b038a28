#!/usr/bin/env bash
# Runs the Win32 serial tests under Wine against psu-sim: one psu-sim per COM port, each linked
# into the prefix's dosdevices, where Wine makes a link comN a serial port. COM41 answers, COM42 is
# silent (both registered in the serial device map), COM43 answers after half a second and is ended
# once the test asks for it by creating the marker file. COM44 to COM47 speak the SCPI, KA, HCS and
# register families (and are registered too), and one more SCPI supply serves a free port on the
# loopback. Prints each psu-sim's transcript at the end.
#   with-sims.sh <psu-sim> <wine> <test program> [its options]
set -euo pipefail
sim=$1 wine=$2 program=$3
shift 3
: "${WINEPREFIX:?the prefix to run in}"
devices=$WINEPREFIX/dosdevices
work=$(mktemp -d)
key='HKLM\HARDWARE\DEVICEMAP\SERIALCOMM'
pids=()
registered=()

finish() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for n in "${registered[@]}"; do
    "$wine" reg delete "$key" /v "PsuTest$n" /f >/dev/null 2>&1 || true
  done
  for transcript in "$work"/*.txt; do
    [ -e "$transcript" ] && { echo "--- psu-sim transcript $(basename "$transcript" .txt):"; head -n 30 "$transcript"; }
  done
  rm -rf "$work"
}
trap finish EXIT

# Starts psu-sim named NAME with the options and waits until it serves (its first line).
start_named_sim() {
  local name=$1
  shift
  "$sim" --noise 0 --transcript "$work/$name.txt" "$@" >"$work/$name.out" &
  pids+=($!)
  for _ in $(seq 100); do
    [ -s "$work/$name.out" ] && return 0
    sleep 0.05
  done
  echo "with-sims.sh: psu-sim for $name did not start" >&2
  return 1
}

# Starts psu-sim on the link comN.
start_sim() {
  local name=$1
  shift
  rm -f "$devices/$name"
  start_named_sim "$name" --link "$devices/$name" "$@"
}

start_sim com41
start_sim com42 --silent
start_sim com43 --delay-ms 500
vanishing=${pids[2]}
start_sim com44 --family scpi
start_sim com45 --family ka
start_sim com46 --family hcs --identity HCS-3302
start_sim com47 --family dps
scpi_tcp_port=$(python3 -c '
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')
start_named_sim scpi-tcp --family scpi --tcp "$scpi_tcp_port"
# The answering ports and the silent one, so that the window's port list offers them (a bench's
# silent supply among them).
for n in 41 42 44 45 46 47; do
  "$wine" reg add "$key" /v "PsuTest$n" /t REG_SZ /d "COM$n" /f >/dev/null 2>&1
  registered+=("$n")
done

marker=$work/vanish-now
( while [ ! -e "$marker" ]; do sleep 0.05; done; kill "$vanishing" ) &
pids+=($!)

export PSU_WINE_ANSWERING=COM41 PSU_WINE_SILENT=COM42 PSU_WINE_VANISHING=COM43
export PSU_WINE_SCPI=COM44 PSU_WINE_KA=COM45 PSU_WINE_HCS=COM46 PSU_WINE_DPS=COM47
PSU_WINE_SCPI_TCP=$(head -n 1 "$work/scpi-tcp.out")
export PSU_WINE_SCPI_TCP
PSU_WINE_VANISH_MARKER=$("$wine" winepath -w "$marker" 2>/dev/null | tr -d '\r')
export PSU_WINE_VANISH_MARKER
"$(dirname "$0")/run-under-wine.sh" "$wine" "$program" "$@"
