# Sourced by the scripts whose steps run for minutes: a person at the terminal must never wonder
# whether a step hangs.

# Runs a command with its output in LOG and, once a minute, prints what it is doing and how far it
# is: ninja's "[done/all]" steps with a rough time left where the log has them, the time so far
# otherwise. Returns the command's status.
#   with_progress WHAT LOG COMMAND...
with_progress() {
  local what=$1 log=$2
  shift 2
  "$@" >"$log" 2>&1 &
  local pid=$! begun=$SECONDS next=$((SECONDS + 60))
  while kill -0 "$pid" 2>/dev/null; do
    sleep 1
    if ((SECONDS >= next)); then
      report_progress "$what" "$log" $((SECONDS - begun))
      next=$((SECONDS + 60))
    fi
  done
  wait "$pid"
}

# One line: "<what>: 412/980 steps after 300 s, about 410 s left".
report_progress() {
  local what=$1 log=$2 elapsed=$3 last done all
  last=$(grep -oE '^\[[0-9]+/[0-9]+\]' "$log" 2>/dev/null | tail -n 1 | tr -d '[]')
  if [ -z "$last" ]; then
    echo "$what: running for $elapsed s" >&2
    return
  fi
  done=${last%/*} all=${last#*/}
  if ((done > 0)); then
    echo "$what: $done/$all steps after $elapsed s, about $((elapsed * (all - done) / done)) s left" >&2
  else
    echo "$what: 0/$all steps after $elapsed s" >&2
  fi
}
