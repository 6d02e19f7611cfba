"""tarvik-cli serve --simulate, reached by python-can's socketcand interface.

Run with Debian's /usr/bin/python3 (python-can 4.1):
    serve_python_can.py path/to/tarvik-cli
Everything goes to the loopback address. The simulator's control socket tells
what the bus carried and what our adapter put on it.
"""
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import can

CLI = None
DEMO_IDS = {0x100, 0x1A0, 0x3E8, 0x18FEF100, 0x18FEEE00}
BUSLOAD_ID = 0x7E1


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """tarvik-cli serve on the demo simulation, with its control socket."""

    def __init__(self, *extra):
        self.control_port = free_port()
        env = dict(os.environ, TARVIK_SIM_CONTROL=str(self.control_port), TARVIK_SIM_BUS="private")
        self.proc = subprocess.Popen(
            [CLI, "serve", "--simulate", "--port", "0", *extra],
            stderr=subprocess.PIPE,
            text=True,
            env=env,
        )
        line = self.proc.stderr.readline()
        m = re.search(r"on 127\.0\.0\.1:(\d+) ", line)
        if not m:
            self.proc.kill()
            raise AssertionError("no start line: " + line)
        self.port = int(m.group(1))
        self.control = socket.create_connection(("127.0.0.1", self.control_port), timeout=10)
        self.control_file = self.control.makefile("r")

    def ask(self, request):
        self.control.sendall((request + "\n").encode())
        reply = self.control_file.readline().strip()
        assert reply.startswith("ok"), request + ": " + reply
        return reply[2:].strip()

    def stop(self):
        self.control.close()
        self.proc.send_signal(signal.SIGINT)
        _, err = self.proc.communicate(timeout=20)
        return self.proc.returncode, err


def bus(port):
    return can.Bus(interface="socketcand", channel="can0", host="127.0.0.1", port=port)


def sequence(msg):
    return int.from_bytes(msg.data[0:4], "big")


class PythonCanSocketcand(unittest.TestCase):
    def setUp(self):
        self.server = Server()

    def tearDown(self):
        code, err = self.server.stop()
        self.assertEqual(code, 0, err)

    def test_receives_every_frame_the_bus_carried(self):
        clients = [bus(self.server.port), bus(self.server.port)]
        try:
            time.sleep(0.3)
            self.server.ask("busload 8")
            got = [[] for _ in clients]

            def take(seconds):
                until = time.time() + seconds
                while time.time() < until:
                    for i, c in enumerate(clients):
                        m = c.recv(0.005)
                        if m is not None:
                            got[i].append(m)

            take(2.0)
            self.server.ask("busload off")
            # What was on its way still comes; the demo's own frames go on.
            take(0.5)
        finally:
            for c in clients:
                c.shutdown()
        for msgs in got:
            load = [sequence(m) for m in msgs if m.arbitration_id == BUSLOAD_ID]
            self.assertGreater(len(load), 500, "the bus-load frames came")
            self.assertEqual(
                load,
                list(range(load[0], load[0] + len(load))),
                "no bus-load frame missing or doubled",
            )
            ids = {m.arbitration_id for m in msgs}
            self.assertTrue(ids <= DEMO_IDS | {BUSLOAD_ID}, ids)
            self.assertTrue(msgs[0].timestamp > time.time() - 60, "host time stamps")
            self.assertIn(0x100, ids, "the demo's own frames came beside the load")
        # Both clients saw the same stretch of the bus.
        first = [[m for m in msgs if m.arbitration_id == BUSLOAD_ID][0] for msgs in got]
        self.assertLess(abs(sequence(first[0]) - sequence(first[1])), 50)

    def test_frames_it_sends_reach_the_bus(self):
        self.server.ask("keeptraffic 10000")
        c = bus(self.server.port)
        try:
            sent = [
                can.Message(arbitration_id=0x1FE, data=[1, 2], is_extended_id=False),
                can.Message(arbitration_id=0x123, data=b"", is_extended_id=False),
                can.Message(arbitration_id=0x18FEF100, data=bytes(range(8)), is_extended_id=True),
            ]
            for m in sent:
                c.send(m)
            expected = "1FE#0102 123# 18FEF100#0001020304050607"
            until = time.time() + 10
            while time.time() < until and self.server.ask("busframes TVK0A417") != expected:
                time.sleep(0.05)
            self.assertEqual(self.server.ask("busframes TVK0A417"), expected)
        finally:
            c.shutdown()

    def test_can_logger_records_from_it(self):
        path = os.path.join(tempfile.mkdtemp(prefix="tarvik-serve-"), "out.log")
        logger = subprocess.Popen(
            [
                sys.executable,
                "-m",
                "can.logger",
                "-i",
                "socketcand",
                "-c",
                "can0",
                "--host=127.0.0.1",
                "--port=%d" % self.server.port,
                "-f",
                path,
            ],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            text=True,
        )
        time.sleep(3)
        logger.send_signal(signal.SIGINT)
        _, err = logger.communicate(timeout=20)
        msgs = list(can.LogReader(path))
        self.assertGreater(len(msgs), 20, err)
        self.assertTrue({m.arbitration_id for m in msgs} <= DEMO_IDS, err)
        self.assertTrue({0x100, 0x1A0} <= {m.arbitration_id for m in msgs})


if __name__ == "__main__":
    CLI = sys.argv.pop(1)
    unittest.main()
