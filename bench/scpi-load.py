#!/usr/bin/env python3
"""psu-station's SCPI server against a simulated supply polled once a second: how long a query
answered from the latest reading takes (one client, queries one after another), then four clients
at 100 queries/s each while the station polls, and the spacing of its recorded rows meanwhile
(each row is a poll: 1 s apart unless one came late). Prints one JSON object.

Usage: bench/scpi-load.py BIN_DIR [SECONDS]   (SECONDS of the four clients, default 30)
"""

import json
import os
import pathlib
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SIM_PORT = 23
QUERIES = 3000
QUERY_SPACING = 0.002  # s: the queries span several polls, each reading's whole life
CLIENTS = 4
RATE = 100  # queries per second, each client


def wait_for(condition, limit, what):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if condition():
            return
        time.sleep(0.1)
    sys.exit(f"scpi-load: waited {limit} s in vain for {what}")


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.pending = b""

    def ask(self, message):
        self.sock.sendall(message.encode() + b"\n")
        while b"\n" not in self.pending:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("the server closed the connection")
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode()


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def query_latency(port):
    """Queries one after another; each answer must be a reading, never the silent supply's."""
    client = Client(port)
    times, stale = [], 0
    for _ in range(QUERIES):
        time.sleep(QUERY_SPACING)
        start = time.perf_counter()
        answer = client.ask("MEAS:VOLT?")
        times.append((time.perf_counter() - start) * 1000)
        stale += answer == "9.91E+37"
    return {"queries": QUERIES, "p50_ms": round(statistics.median(times), 4),
            "p99_ms": round(percentile(times, 0.99), 4), "max_ms": round(max(times), 3),
            "unanswered": stale}


def paced_client(port, seconds, results):
    client = Client(port)
    answered, late = 0, 0
    start = time.monotonic()
    for n in range(int(seconds * RATE)):
        due = start + n / RATE
        delay = due - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        else:
            late += 1
        answered += client.ask("MEAS:VOLT?;CURR?") != ""
    results.append({"answered": answered, "late": late})


def main():
    bin_dir = pathlib.Path(sys.argv[1]).resolve()
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
    work = pathlib.Path(tempfile.mkdtemp())
    processes = []
    try:
        sim_out = open(work / "sim.out", "w")
        processes.append(subprocess.Popen(
            [bin_dir / "psu-sim", "--appdir", str(work), "--port", str(SIM_PORT), "--noise", "0"],
            stdout=sim_out, stderr=subprocess.STDOUT))
        wait_for(lambda: (work / "sim.out").stat().st_size > 0, 10, "psu-sim")
        (work / "config.ini").write_text(
            f"[com Info]\r\ncom=COM{SIM_PORT}\r\nbaut=115200\r\n[scpi]\r\nlisten=127.0.0.1:0\r\n")
        shutil.copy(bin_dir / "psu-station", work)
        out = open(work / "out.txt", "w")
        processes.append(subprocess.Popen([work / "psu-station"], cwd=work, stdout=out,
                                          stderr=subprocess.STDOUT))
        said = re.compile(r"SCPI 服务在 127\.0\.0\.1 端口 (\d+) ")
        text = lambda: (work / "out.txt").read_text(encoding="utf-8", errors="replace")
        wait_for(lambda: said.search(text()) and "已识别电源" in text(), 20, "the station")
        port = int(said.search(text()).group(1))
        time.sleep(3)  # a few polls first: the reading is there

        latency = query_latency(port)
        results, threads = [], []
        started = time.time()
        for _ in range(CLIENTS):
            threads.append(threading.Thread(target=paced_client, args=(port, seconds, results)))
            threads[-1].start()
        for thread in threads:
            thread.join()
        ended = time.time()
        recordings = sorted(str(p) for p in (work / "Data").rglob("*.csv"))
        spacing = json.loads(subprocess.check_output(
            [sys.executable, pathlib.Path(__file__).parent / "row-spacing.py", str(started),
             str(ended)] + recordings))
        print(json.dumps({"query": latency,
                          "load": {"clients": CLIENTS, "rate_per_client": RATE,
                                   "seconds": round(ended - started, 3),
                                   "answered": sum(r["answered"] for r in results),
                                   "late_sends": sum(r["late"] for r in results),
                                   "spacing": spacing}}))
    finally:
        for process in reversed(processes):
            process.terminate()
            process.wait()
        if os.environ.get("KEEP"):
            print(work, file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
