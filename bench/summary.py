#!/usr/bin/env python3
"""Gathers the benchmark programs' JSON outputs and the desktop, station and bench measurements
into one file and prints every figure beside its target (medians of the repetitions).

Usage: bench/summary.py RAW_DIR OUT_JSON
"""

import json
import pathlib
import sys

UNIT_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def load_medians(raw):
    """Benchmark name -> its median over the repetitions (or its only run), over every
    program's output."""
    medians, runs, context = {}, {}, None
    for path in sorted(raw.glob("*.bench.json")):
        data = json.loads(path.read_text())
        context = context or data["context"]
        for entry in data["benchmarks"]:
            if entry.get("error_occurred"):
                sys.exit(f"{entry['name']}: {entry.get('error_message', 'failed')}")
            if entry.get("run_type") == "iteration":
                runs[entry["run_name"]] = entry
            elif entry.get("aggregate_name") == "median":
                medians[entry["run_name"]] = entry
    return {**runs, **medians}, context


def seconds(entry, key):
    return entry[key] * UNIT_SECONDS[entry["time_unit"]]


class Table:
    def __init__(self, medians):
        self.medians = medians
        self.rows = []

    def time(self, figure, what, name, judged, unit, limit):
        """A timed figure: wall and CPU time; the target applies to `judged`."""
        entry = self.medians[name]
        wall = seconds(entry, "real_time") / UNIT_SECONDS[unit]
        cpu = seconds(entry, "cpu_time") / UNIT_SECONDS[unit]
        value = wall if judged == "wall" else cpu
        self.rows.append(self.row(figure, what, value, unit, limit, judged, wall, cpu))

    def add(self, figure, what, value, unit, limit):
        self.rows.append(self.row(figure, what, value, unit, limit, "value", None, None))

    @staticmethod
    def row(figure, what, value, unit, limit, judged, wall, cpu):
        met = None if limit is None else value <= limit
        return {"figure": figure, "what": what, "value": value, "unit": unit, "judged": judged,
                "wall": wall, "cpu": cpu, "target": limit, "met": met}

    def print(self):
        print(f"{'#':>2}  {'figure (medians)':<52} {'wall':>10} {'CPU':>10} {'value':>10}"
              f"  {'target':<16}")
        for r in self.rows:
            cells = [f"{r[k]:>10.3f}" if r[k] is not None else f"{'':>10}"
                     for k in ("wall", "cpu")]
            target = "" if r["target"] is None else f"{r['judged']} <= {r['target']:g}"
            verdict = {True: "met", False: "MISSED", None: ""}[r["met"]]
            print(f"{r['figure']:>2}  {r['what']:<52} {cells[0]} {cells[1]} "
                  f"{r['value']:>7.3f} {r['unit']:<2}  {target:<16} {verdict}")


def points_text(points):
    return f"1e{len(str(points)) - 1}"


def build_table(medians, desktop, station, bench):
    t = Table(medians)
    t.time(1, "transaction at 115200 baud", "BM_Transaction/real_time", "wall", "ms", 1.0)
    t.time(1, "transaction at 115200 baud", "BM_Transaction/real_time", "cpu", "ms", 0.3)
    t.time(2, "transaction, supply answering after 300 ms",
           "BM_SlowSupplyTransaction/iterations:3/real_time", "cpu", "ms", 0.5)
    t.time(2, "  control: prompt supply, each after a 300 ms sleep",
           "BM_TransactionAfterIdle/iterations:3/real_time", "cpu", "ms", None)
    t.time(2, "  reference: polling the port without waiting",
           "BM_SlowSupplySpinningReference/iterations:3/real_time", "cpu", "ms", None)
    for points in (1000, 10000, 100000, 1000000, 10000000):
        name = f"BM_AppendPoint/points:{points}/schedules_redraw:"
        t.time(3, f"append at {points_text(points)} points, scheduling the redraw", name + "1",
               "cpu", "us", 1.0)
        t.time(3, "  the same, a redraw scheduled already", name + "0", "cpu", "us", None)
    for points in (1000, 10000, 100000, 1000000, 10000000):
        limit = {1000000: 5.0, 10000000: 10.0}.get(points)
        t.time(4, f"redraw at {points_text(points)} points", f"BM_Redraw/points:{points}", "wall", "ms",
               limit)
        t.time(4, f"  engine's adaptive sampling at {points_text(points)} points",
               f"BM_RedrawEngineSampling/points:{points}", "wall", "ms", None)
    memory = medians["BM_MemoryPerSample/iterations:1"]
    t.add(5, "memory per sample, three charts (RSS growth over 1e6)",
          memory["bytes_per_sample"], "B", 60.0)
    t.time(6, "poll cycle's window work at 1e6 points per chart", "BM_PollCycleWindowWork",
           "wall", "ms", 15.0)
    t.time(7, "one log line, retention check included", "BM_WriteLogLine/real_time", "wall",
           "us", 100.0)
    t.time(9, "one recorded row, the sync on its own thread",
           "BM_RecordRow/sync_every_ms:2000", "wall", "us", 20.0)
    t.time(9, "  the row alone, no sync during the run", "BM_RecordRow/sync_every_ms:0", "wall",
           "us", 20.0)
    t.time(9, "  reference: a row and its fdatasync on the worker", "BM_RecordRowSyncedEach",
           "wall", "us", None)
    t.time(10, "chart of 1e6 points saved as PNG (twice its size)", "BM_SavePng/points:1000000",
           "wall", "ms", 200.0)
    t.add(8, f"psu-host CPU share polling for {desktop['wall_seconds']:.0f} s under Xvfb",
          desktop["share_percent"], "%", 1.0)
    t.time(11, "MQTT publish call on the worker thread, broker there", "BM_RecordBrokerThere",
           "wall", "us", 20.0)
    t.time(11, "  the same, broker away (queue full, dropping)", "BM_RecordBrokerAway", "wall",
           "us", 20.0)
    t.time(12, "MQTT End of a worker, a backlog queued", "BM_EndWithABacklog/iterations:20",
           "wall", "us", None)
    t.time(12, "MQTT Finish at the close: drain, offline, disconnect",
           "BM_FinishBrokerThere/iterations:20", "wall", "ms", None)
    line = medians["BM_StationLine/stations:50/seconds:120/iterations:1"]
    t.add(13, "MQTT line of 50 stations at 1 Hz, 2 min: latency median",
          line["latency_median_ms"], "ms", 50.0)
    t.add(13, "  latency 99th percentile", line["latency_p99_ms"], "ms", 50.0)
    t.add(13, "  readings lost", line["lost"], "", 0.0)
    polling = f"polling for {station['wall_seconds']:.0f} s, recording and publishing"
    t.add(14, f"psu-station resident memory {polling} (max)", station["rss_max_mb"], "MB", 10.0)
    t.add(15, f"psu-station CPU share {polling}", station["share_percent"], "%", 0.2)
    first = medians["BM_LiveStepFirstLine/iterations:1"]
    t.add(16, f"step's first line on the wire, cycles after its start ({first['steps']:.0f})",
          first["cycles_max"], "", 1.0)
    trip = medians["BM_LiveTrip/iterations:3"]
    t.add(17, "reading beyond a limit -> SOUR:VOLT 0.00 on the wire, max",
          trip["poll_to_trip_ms_max"], "ms", 50.0)
    hour = medians["BM_HourlongEndAgainstTheClock/iterations:20"]
    t.add(18, "1 h sequence's end past its length, in cycles (set clock)",
          hour["late_cycles_max"], "", 1.0)
    t.add(18, "  the same in seconds", hour["late_s_max"], "s", None)
    t.time(19, "sequencer's work per cycle on the worker thread", "BM_SequencerCycle", "wall",
           "us", 20.0)
    t.time(20, "report of a 24 h run written (JSON and HTML)", "BM_ReportOf24Hours/iterations:5",
           "wall", "ms", 200.0)
    remote = medians["BM_RemoteLine/stations:50/seconds:120/iterations:1"]
    t.add(21, "remote command published -> its line on the wire, p99",
          remote["to_wire_p99_ms"], "ms", 1100.0)
    t.add(21, "  median", remote["to_wire_median_ms"], "ms", None)
    idle = medians["BM_SetToWire/commands:60/iterations:1"]
    t.add(21, "one idle station set at every phase of its poll: published -> wire, p99",
          idle["to_wire_p99_ms"], "ms", 100.0)
    t.add(21, "  median", idle["to_wire_median_ms"], "ms", None)
    t.add(21, "  commands lost", idle["lost"], "", 0.0)
    t.add(22, "supply's reply -> ack at the controller, p99", remote["to_ack_p99_ms"], "ms", 50.0)
    t.add(22, "  median", remote["to_ack_median_ms"], "ms", None)
    ahead = medians["BM_AckAheadOfABacklog/backlog:10000/iterations:20"]
    t.add(22, "  ack published with 1e4 readings queued, p99", ahead["ack_p99_ms"], "ms", 50.0)
    t.add(23, "50 stations set once a second for 2 min: commands lost", remote["lost"], "", 0.0)
    t.add(23, "  commands applied twice", remote["applied_twice"], "", 0.0)
    t.time(24, "a month at 1 Hz (2.6e6 rows) opened", "BM_OpenMonth/iterations:3/real_time",
           "wall", "s", 2.0)
    t.add(24, "  memory per reading (RSS growth)",
          medians["BM_MemoryPerReading/iterations:1"]["bytes_per_reading"], "B", 60.0)
    month = seconds(medians["BM_OpenMonth/iterations:3/real_time"], "cpu_time")
    for filling, what in enumerate(("a row of empty fields", "one line of letters", "NUL bytes")):
        name = f"BM_OpenFilled/filling:{filling}/iterations:3/real_time"
        t.time(29, f"a file of the month's size: {what}", name, "wall", "s", None)
        t.add(29, "  its CPU time against the month's", seconds(medians[name], "cpu_time") / month,
              "x", 2.0)
    t.time(25, "statistics of a selection in that month", "BM_SelectionStatistics", "wall", "ms",
           1.0)
    t.time(25, "  naive: every reading of the selection walked", "BM_SelectionFullScan", "wall",
           "ms", None)
    t.time(27, "the viewer opened on that month and drawn",
           "BM_ViewerOpenMonth/iterations:3/real_time", "wall", "s", 2.0)
    t.add(27, "  memory per reading, recording + charts (RSS growth)",
          medians["BM_ViewerMemoryPerReading/iterations:1"]["bytes_per_reading"], "B", 60.0)
    for copy, what in ((0, "charts from the recording"), (1, "naive: full copy in the charts")):
        t.time(27, f"  {what}: opened",
               f"BM_ChartsOpenMonth/full_copy:{copy}/iterations:3/real_time", "wall", "s", None)
        t.add(27, f"  {what}: B per reading",
              medians[f"BM_ChartsMemoryPerReading/full_copy:{copy}/iterations:1"]
              ["bytes_per_reading"], "B", None)
        t.time(27, f"  {what}: pan step", f"BM_ChartsPanStep/full_copy:{copy}", "wall", "ms", None)
    add_family_rows(t, medians)
    add_trip_rows(t, medians)
    add_bench_rows(t, bench)
    return t


# Each family at the baud rates family_bench runs it at.
FAMILIES = (("psu", 115200), ("psu", 9600), ("scpi", 115200), ("scpi", 9600), ("ka", 9600),
            ("hcs", 9600), ("dps", 9600))


def add_family_rows(t, medians):
    """Figure 26: per family, one poll's time on the link against the wire's floor, the CPU per
    poll, and the busiest cycle (a setpoint and the poll) against the one-second interval."""
    for family, baud in FAMILIES:
        suffix = f"/{family}/{baud}/iterations:20/process_time/real_time"
        poll = medians["BM_FamilyPoll" + suffix]
        cycle = medians["BM_FamilyCycle" + suffix]
        t.add(26, f"{family} at {baud}: poll on the link, {poll['bytes']:.0f} B "
              f"(floor {poll['floor_ms']:.2f} ms)", poll["wire_ms"], "ms", None)
        t.time(26, "  CPU per poll, each reply byte alone on the line", "BM_FamilyPoll" + suffix,
               "cpu", "ms", 0.3)
        t.time(26, "  reference: CPU per poll, each reply handed over whole",
               "BM_FamilyPollUnpaced" + suffix, "cpu", "ms", None)
        t.time(26, f"  cycle: a setpoint and the poll ({cycle['exchanges']:.0f} exchanges, "
               f"floor {cycle['floor_ms']:.1f} ms)", "BM_FamilyCycle" + suffix, "wall", "ms", 1000.0)


# Each family's trip at its first speed in FAMILIES, and its target: KA's pause of 50 ms before
# each of its commands, the others at most 50 ms.
TRIPS = (("psu", 115200, 50.0), ("scpi", 115200, 50.0), ("ka", 9600, 150.0), ("hcs", 9600, 50.0),
         ("dps", 9600, 50.0))


def add_trip_rows(t, medians):
    """Figure 28: per family, a trip through the worker (output off where the supply has a
    switch, then 0 V) from the request to its last line on the wire; the slowest of ten, and the
    slowest until that line's reply for reference."""
    for family, baud, limit in TRIPS:
        trip = medians[f"BM_FamilyTrip/{family}/{baud}/iterations:10/manual_time"]
        t.add(28, f"{family} at {baud}: trip -> its last line on the wire, max", trip["max_ms"],
              "ms", limit)
        t.add(28, "  reference: until that line's reply, max", trip["confirmed_max_ms"], "ms",
              None)
        t.time(28, "  mean", f"BM_FamilyTrip/{family}/{baud}/iterations:10/manual_time", "wall",
               "ms", None)


def add_bench_rows(t, bench):
    """Figures 30 to 34: a bench of supplies polled at once, one worker each (bench/bench-share):
    the station's and the window's share and memory, and the spacing of each supply's recorded
    rows, 1 s at the one-second interval unless a poll came late."""
    eight, many, silent, window = (bench[k] for k in ("station8", "station32", "silent", "window8"))
    span = f"{eight['wall_seconds']:.0f} s"
    t.add(30, f"psu-station, 8 supplies, MQTT, {span}: CPU share",
          eight["share_percent"], "%", 1.0)
    t.add(30, "  resident memory (max)", eight["rss_max_mb"], "MB", 24.0)
    t.add(30, "  its rows: max |spacing - 1 s|", eight["spacing"]["max_deviation_ms"], "ms", None)
    t.add(31, f"psu-host, 8 supplies, overview, {span}: CPU share",
          window["share_percent"], "%", 2.0)
    t.add(31, "  its rows: max |spacing - 1 s|", window["spacing"]["max_deviation_ms"], "ms", None)
    t.add(32, "psu-station, 32 supplies: resident memory (max)", many["rss_max_mb"], "MB", 48.0)
    t.add(32, "  every poll within its second: max |spacing - 1 s|",
          many["spacing"]["max_deviation_ms"], "ms", 1000.0)
    t.add(32, "  spacings beyond 1.10 s", many["spacing"]["beyond_1100ms"], "", 0.0)
    t.add(32, "  reference: CPU share", many["share_percent"], "%", None)
    others = silent["spacing"]
    t.add(33, "1 stopped, 1 slow, 1 absent: others' max |sp - 1 s|",
          others["max_deviation_ms"], "ms", 10.0)
    t.add(33, "  their spacings beyond 1.10 s", others["beyond_1100ms"], "", 0.0)
    t.add(34, "silent/slow/vanished supply's delay of another poll",
          others["max_deviation_ms"], "ms", 10.0)


def add_scpi_rows(t, scpi):
    """Figures 35 and 36: the SCPI server of a station that polls once a second
    (bench/scpi-load.py): a query answered from the latest reading, and four clients at 100
    queries/s each while the polls go on."""
    query, load = scpi["query"], scpi["load"]
    t.add(35, f"SCPI query -> answer, latest reading, {query['queries']}: p99",
          query["p99_ms"], "ms", 2.0)
    t.add(35, "  p50", query["p50_ms"], "ms", None)
    t.add(35, "  queries unanswered", query["unanswered"], "", 0.0)
    t.add(36, f"{load['clients']} SCPI clients at {load['rate_per_client']}/s, {load['seconds']:.0f} s: "
          "max |spacing - 1 s|", load["spacing"]["max_deviation_ms"], "ms", 1000.0)
    t.add(36, "  spacings beyond 1.10 s", load["spacing"]["beyond_1100ms"], "", 0.0)
    t.add(36, "  queries answered", load["answered"], "", None)


def main():
    raw, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    medians, context = load_medians(raw)
    desktop = json.loads((raw / "desktop.json").read_text())
    station = json.loads((raw / "station.json").read_text())
    bench = json.loads((raw / "bench-share.json").read_text())
    scpi = json.loads((raw / "scpi.json").read_text())
    table = build_table(medians, desktop, station, bench)
    add_scpi_rows(table, scpi)
    out.write_text(json.dumps({"context": context, "figures": table.rows, "desktop": desktop,
                               "station": station, "bench": bench, "scpi": scpi,
                               "benchmarks": list(medians.values())}, indent=2))
    table.print()
    return 0 if all(r["met"] is not False for r in table.rows) else 1


if __name__ == "__main__":
    sys.exit(main())
