#!/usr/bin/env python3
"""The spacing of consecutive rows of recordings: each row's time column is the moment its poll
was done, so at the worker's one-second interval two rows lie 1 s apart unless a poll came late.
Only rows within [START, END] (seconds since the epoch) count; each file is one supply's connect.
Prints one JSON object.

Usage: bench/row-spacing.py START END CSV...
"""

import datetime
import json
import pathlib
import sys

# "2026-12-10_142233_heater.csv": the supply's name follows the connect's date and time.
STEM_PREFIX = len("YYYY-MM-DD_HHMMSS_")


def row_times(path, start, end):
    times = []
    with path.open(encoding="utf-8", newline="") as rows:
        next(rows)  # the header
        for row in rows:
            moment = datetime.datetime.fromisoformat(row.split(",", 1)[0]).timestamp()
            if start <= moment <= end:
                times.append(moment)
    return times


def main():
    start, end = float(sys.argv[1]), float(sys.argv[2])
    spacings, rows, worst = 0, 0, {"deviation_ms": 0.0, "supply": None}
    beyond = 0
    for path in map(pathlib.Path, sys.argv[3:]):
        times = row_times(path, start, end)
        rows += len(times)
        for before, after in zip(times, times[1:]):
            spacings += 1
            beyond += after - before > 1.1
            deviation = abs(after - before - 1.0) * 1000
            if deviation >= worst["deviation_ms"]:
                worst = {"deviation_ms": deviation, "supply": path.stem[STEM_PREFIX:]}
    print(json.dumps({"files": len(sys.argv) - 3, "rows": rows, "spacings": spacings,
                      "max_deviation_ms": round(worst["deviation_ms"], 3),
                      "worst_supply": worst["supply"], "beyond_1100ms": beyond}))


if __name__ == "__main__":
    main()
