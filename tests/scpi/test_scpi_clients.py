#!/usr/bin/python3
"""psu-station as an SCPI instrument, driven by two clients none of us wrote: PyVISA (pyvisa-py's
raw socket) and lxi-tools, against psu-sim's families; who may connect; a sequence's refusal; and
clients that flood, send an endless line or go away mid-message.

Usage: test_scpi_clients.py PSU_STATION PSU_SIM (Debian's python3-pyvisa, python3-pyvisa-py and
lxi-tools installed)."""

import csv
import glob
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import pyvisa

STATION, SIM = sys.argv[1], sys.argv[2]
PORT_NUMBER = 31


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_until(condition, limit=15.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


class Station:
    """A station in a folder of its own with its simulated supply, serving SCPI on a free port."""

    def __init__(self, sim_options, supply_section="", scpi_section="", station_options=()):
        self.dir = tempfile.mkdtemp(prefix="scpi-")
        self.port = free_port()
        shutil.copy(STATION, self.dir)
        config = "[com Info]\r\ncom=COM%d\r\n%s[scpi]\r\nlisten=127.0.0.1:%d\r\n%s" % (
            PORT_NUMBER, supply_section, self.port, scpi_section)
        with open(os.path.join(self.dir, "config.ini"), "w", newline="") as file:
            file.write(config)
        self.sim = subprocess.Popen([SIM, "--appdir", self.dir + "/", "--port", str(PORT_NUMBER),
                                     "--noise", "0"] + list(sim_options),
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.sim.stdout.readline()  # serving once it names its port
        self.out = open(os.path.join(self.dir, "out.txt"), "w")
        self.station = subprocess.Popen([os.path.join(self.dir, "psu-station")] +
                                        list(station_options), cwd=self.dir, stdout=self.out,
                                        stderr=subprocess.STDOUT)

    def said(self):
        with open(os.path.join(self.dir, "out.txt")) as file:
            return file.read()

    def wait_said(self, text, limit=20.0):
        return wait_until(lambda: text in self.said(), limit)

    def visa(self):
        manager = pyvisa.ResourceManager("@py")
        return manager.open_resource("TCPIP::127.0.0.1::%d::SOCKET" % self.port,
                                     read_termination="\n", write_termination="\n",
                                     timeout=8000)

    def recording_events(self):
        events = []
        for path in glob.glob(os.path.join(self.dir, "Data", "**", "*.csv"), recursive=True):
            with open(path, newline="") as file:
                for row in csv.DictReader(file):
                    events += [e for e in (row.get("event") or "").split("; ") if e]
        return events

    def close(self):
        self.station.send_signal(signal.SIGTERM)
        self.station.wait(10)
        self.sim.send_signal(signal.SIGTERM)
        self.sim.wait(10)
        self.sim.stdout.close()
        self.out.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def lxi(port, command):
    done = subprocess.run(["lxi", "scpi", "--raw", "-a", "127.0.0.1", "-p", str(port), "-t", "5",
                           command], capture_output=True, text=True, timeout=20)
    return done.stdout.strip()


# sim options, [supply] section, the model *IDN? names, whether the output state is reported
FAMILIES = {
    "psu": ([], "", "PSU3010N", False),
    "ka": (["--family", "ka", "--identity", "KORADKA3005PV2.0"], "[supply]\r\ndriver=ka\r\n",
           "KA3005P", True),
    "dps": (["--family", "dps"], "[supply]\r\ndriver=dps\r\n", "DPS", True),
}


class EveryFamily(unittest.TestCase):
    def check_family(self, sim_options, supply, model, reports_output):
        station = Station(sim_options, supply)
        try:
            self.assertTrue(station.wait_said("已识别电源"), station.said())
            inst = station.visa()
            # The worker starts just after the connect has said so.
            self.assertTrue(wait_until(lambda: inst.query("*IDN?") != "9.91E+37", 5))
            inst.write("*CLS")
            identity = inst.query("*IDN?").split(",")
            self.assertEqual(len(identity), 4, identity)
            self.assertIn(model, identity[1])
            inst.write("VOLT 5.004;CURR 1.2")
            self.assertEqual(inst.query("*OPC?"), "1")
            self.assertEqual([float(x) for x in inst.query("VOLT?;CURR?").split(";")], [5.0, 1.2])
            self.assertGreater(float(inst.query("VOLT? MAX")), 5)
            self.assertEqual(inst.query("SYST:ERR?"), '0,"No error"')
            inst.write("VOLT 999")
            self.assertEqual(inst.query("SYST:ERR?"), '-222,"Data out of range"')
            if reports_output:
                inst.write("OUTP ON")
                self.assertEqual(inst.query("*OPC?"), "1")
                self.assertTrue(wait_until(lambda: inst.query("OUTP?") == "1", 5))
                self.assertTrue(wait_until(
                    lambda: abs(float(inst.query("MEAS:VOLT?")) - 5.0) < 0.05, 5))
                inst.write("OUTP OFF")
                self.assertEqual(inst.query("*OPC?"), "1")
            else:
                # The program's own family reports no output state: said, never silent.
                self.assertEqual(inst.query("OUTP?"), "9.91E+37")
                self.assertEqual(inst.query("SYST:ERR?"), '-241,"Hardware missing"')
                self.assertTrue(wait_until(
                    lambda: abs(float(inst.query("MEAS:VOLT?")) - 5.0) < 0.05, 5))
            measured = [float(x) for x in inst.query("MEAS:VOLT?;CURR?;POW?").split(";")]
            self.assertEqual(len(measured), 3)
            inst.close()
            # The second client: lxi-tools over the raw socket.
            self.assertIn(model, lxi(station.port, "*IDN?"))
            self.assertEqual(float(lxi(station.port, "VOLT?")), 5.0)
            refused = "scpi:127.0.0.1 VOLT 999 refused above_rated"
            self.assertTrue(wait_until(lambda: refused in station.recording_events(), 5),
                            station.recording_events())
            self.assertTrue(any(e.startswith("scpi:127.0.0.1 SOUR:VOLT 5.00 -> ")
                                for e in station.recording_events()))
        finally:
            station.close()

    def test_program_family(self):
        self.check_family(*FAMILIES["psu"])

    def test_ka(self):
        self.check_family(*FAMILIES["ka"])

    def test_dps(self):
        self.check_family(*FAMILIES["dps"])

    def test_scpi_on_the_lan(self):
        port = free_port()
        self.check_family(["--family", "scpi", "--tcp", str(port)],
                          "[supply]\r\ndriver=scpi\r\naddress=tcp:127.0.0.1:%d\r\n" % port,
                          "PSU3010N", True)


class Access(unittest.TestCase):
    def test_a_client_outside_allow_is_closed_and_said_once(self):
        station = Station([], scpi_section="allow=10.0.0.0/8\r\n")
        try:
            self.assertTrue(station.wait_said("SCPI"))
            for _ in range(3):
                with socket.create_connection(("127.0.0.1", station.port), timeout=5) as client:
                    try:
                        client.sendall(b"*IDN?\n")
                        answer = client.recv(100)
                    except ConnectionResetError:
                        answer = b""
                    self.assertEqual(answer, b"")  # closed, nothing answered
            self.assertTrue(station.wait_said("127.0.0.1"))
            time.sleep(0.5)
            self.assertEqual(station.said().count("拒绝来自 127.0.0.1"), 1, station.said())
        finally:
            station.close()


SEQUENCE = "step,voltage_V,current_A,seconds\r\nhold,3.00,0.50,6\r\n"


class DuringASequence(unittest.TestCase):
    def test_a_setting_is_refused_with_221_and_recorded(self):
        folder = tempfile.mkdtemp(prefix="seq-")
        path = os.path.join(folder, "hold.csv")
        with open(path, "w", newline="") as file:
            file.write(SEQUENCE)
        station = Station([], station_options=["--sequence", path, "--unit", "U1"])
        try:
            self.assertTrue(station.wait_said("已识别电源"), station.said())
            inst = station.visa()
            self.assertTrue(wait_until(lambda: station.recording_events(), 10))
            inst.write("VOLT 4")
            self.assertEqual(inst.query("SYST:ERR?"), '-221,"Settings conflict"')
            inst.close()
            self.assertEqual(station.station.wait(30), 0, station.said())
            self.assertIn("scpi:127.0.0.1 VOLT 4 refused sequence_running",
                          station.recording_events())
        finally:
            station.close()
            shutil.rmtree(folder, ignore_errors=True)


class Robustness(unittest.TestCase):
    def setUp(self):
        self.station = Station([])
        self.assertTrue(self.station.wait_said("已识别电源"), self.station.said())

    def tearDown(self):
        self.station.close()

    def rows(self):
        count = 0
        for path in glob.glob(os.path.join(self.station.dir, "Data", "**", "*.csv"),
                              recursive=True):
            with open(path) as file:
                count += sum(1 for _ in file)
        return count

    def test_an_endless_line_is_dropped_with_102_and_the_connection_goes_on(self):
        with socket.create_connection(("127.0.0.1", self.station.port), timeout=10) as client:
            client.sendall(b"VOLT " + b"1" * (1024 * 1024) + b"\n*IDN?\n")
            answer = client.makefile().readline()
            self.assertIn("PSU3010N", answer)
            client.sendall(b"SYST:ERR?\n")
            self.assertEqual(client.makefile().readline().strip(), '-102,"Syntax error"')

    def test_flood_and_broken_clients_never_stall_another_or_polling(self):
        flooder = socket.create_connection(("127.0.0.1", self.station.port))
        flooder.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        broken = socket.create_connection(("127.0.0.1", self.station.port))
        broken.sendall(b"VOLT 1;CU")
        broken.close()  # mid-message
        try:
            # Queries it never reads the answers of, until its send blocks.
            flooder.setblocking(False)
            sent = 0
            try:
                while sent < 4 * 1024 * 1024:
                    sent += flooder.send(b"MEAS:VOLT?;*IDN?\n" * 256)
            except BlockingIOError:
                pass
            inst = self.station.visa()
            start = time.monotonic()
            for _ in range(20):
                self.assertIn("PSU3010N", inst.query("*IDN?"))
            self.assertLess(time.monotonic() - start, 5)
            inst.close()
            # Polling kept its pace meanwhile: the recording grows by about a row a second.
            before = self.rows()
            time.sleep(3)
            self.assertGreaterEqual(self.rows() - before, 2)
        finally:
            flooder.close()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
