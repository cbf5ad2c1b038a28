# shellcheck shell=bash
# Sourced by the measurements of whole programs (bench/station-share, desktop-share,
# bench-share): a temporary AppDir in $work, the processes started in $pids, ended on exit (the
# folder stays when KEEP is set, and is named on standard error), and what they read from /proc.
# Not run on its own.

work=$(mktemp -d)
pids=()
cleanup() {
  # A stopped process takes its TERM only once it continues.
  for pid in "${pids[@]}"; do { kill -TERM "$pid" && kill -CONT "$pid"; } 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -n "${KEEP:-}" ] && echo "$work" >&2 || rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

# Polls a condition once every 100 ms until it holds or the limit (in seconds) passes.
wait_for() {
  local limit=$1
  shift
  local tries=$((limit * 10))
  until "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

file_has_content() { [ -s "$1" ]; }
file_says() { grep -q "$2" "$1" 2>/dev/null; }

# Lines received and logged by the program in $work: one per reply.
logged_replies() {
  find "$work/Log" -iname '*__comm.log' -exec cat {} + 2>/dev/null | grep -c 'rece:' || true
}
at_least_replies() { [ "$(logged_replies)" -ge "$1" ]; }

# User plus system time of every thread of the process, in clock ticks.
cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }
# A field of /proc/PID/status in kB.
status_kb() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }

free_tcp_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# A mosquitto on the loopback for anyone; its port in $broker_port.
start_broker() {
  broker_port=$(free_tcp_port)
  printf 'listener %s 127.0.0.1\nallow_anonymous true\n' "$broker_port" >"$work/mosquitto.conf"
  mosquitto -c "$work/mosquitto.conf" >"$work/broker.log" 2>&1 &
  pids+=($!)
}

# A virtual X display of 1280 x 1024, exported in DISPLAY.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  wait_for 10 file_has_content "$work/display" || fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$work/display")"
}

# psu-sim with these options (--appdir or --tcp among them) once it has named its port; its
# process in $sim_pid. OUT: the file of its standard output and error.
start_sim() {
  local out=$1
  shift
  "$bin/psu-sim" "$@" >"$out" 2>&1 &
  sim_pid=$!
  pids+=("$sim_pid")
  wait_for 10 file_has_content "$out" || fail "psu-sim $* did not start"
}

# Samples the process once a second for SECONDS and prints, as the fields of a JSON object, its
# processor share over that time and its resident memory: the largest sample and the peak
# (VmHWM) at the end.
measure_process() {
  local pid=$1 seconds=$2 rss max_rss=0
  local ticks_per_second start_ticks end_ticks start_ns end_ns hwm
  ticks_per_second=$(getconf CLK_TCK)
  start_ticks=$(cpu_ticks "$pid")
  start_ns=$(date +%s%N)
  for _ in $(seq "$seconds"); do
    sleep 1
    rss=$(status_kb "$pid" VmRSS)
    [ "$rss" -gt "$max_rss" ] && max_rss=$rss
  done
  end_ticks=$(cpu_ticks "$pid")
  end_ns=$(date +%s%N)
  hwm=$(status_kb "$pid" VmHWM)
  awk -v t0="$start_ticks" -v t1="$end_ticks" -v hz="$ticks_per_second" \
    -v ns0="$start_ns" -v ns1="$end_ns" -v rss="$max_rss" -v hwm="$hwm" 'BEGIN {
      wall = (ns1 - ns0) / 1e9
      cpu = (t1 - t0) / hz
      printf "\"wall_seconds\": %.3f, \"cpu_seconds\": %.3f, \"share_percent\": %.3f, \"tick_seconds\": %.3f, \"rss_max_mb\": %.3f, \"rss_peak_mb\": %.3f",
        wall, cpu, 100 * cpu / wall, 1 / hz, rss / 1024, hwm / 1024
    }'
}
