#!/bin/sh
# Runs a Windows test program under Wine for ctest and hands ctest its output once the program has
# ended. The first window of a Wine prefix starts Wine's desktop process, which inherits the
# program's standard output and error and holds them open for as long as it runs: on ctest's
# pipes, ctest would wait for them until the test's time limit, long after the test passed.
#
#   run-under-wine.sh WINE PROGRAM [ARGUMENTS...]
wine=$1
shift
out=$(mktemp)
err=$(mktemp)
show_output() {
  cat "$out"
  cat "$err" >&2
  rm -f "$out" "$err"
}
"$wine" "$@" >"$out" 2>"$err" &
program=$!
# A time limit's signal ends the program as well as this script.
trap 'kill "$program" 2>/dev/null; wait "$program"; show_output; exit 143' TERM INT
wait "$program"
status=$?
show_output
exit $status
