#!/bin/sh
# Runs a Windows test program under Wine for ctest and hands ctest its output once the program has
# ended. The first window of a Wine prefix starts Wine's desktop process, which inherits the
# program's standard output and error and holds them open for as long as it runs: on ctest's
# pipes, ctest would wait for them until the test's time limit, long after the test passed.
#
# Wine's heap checks are on, for the program and the programs it starts: a block freed twice or
# through a pointer read from freed memory is then a warning, and the test fails on it. Unchecked,
# such a fault corrupts the heap silently and crashes some later run at random.
#
#   run-under-wine.sh WINE PROGRAM [ARGUMENTS...]
wine=$1
shift
export WINEDEBUG="${WINEDEBUG:+$WINEDEBUG,}warn+heap"
out=$(mktemp)
err=$(mktemp)
show_output() {
  cat "$out"
  cat "$err" >&2
}
"$wine" "$@" >"$out" 2>"$err" &
program=$!
# A time limit's signal ends the program as well as this script.
trap 'kill "$program" 2>/dev/null; wait "$program"; show_output; rm -f "$out" "$err"; exit 143' TERM INT
wait "$program"
status=$?
show_output
if [ "$status" -eq 0 ] && grep -q ':heap:' "$out" "$err"; then
  echo "run-under-wine.sh: Wine found a fault in the heap (the heap warnings above)" >&2
  status=1
fi
rm -f "$out" "$err"
exit $status
