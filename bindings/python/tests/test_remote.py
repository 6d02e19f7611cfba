"""The tarvik interface on a remote adapter: a channel socketcand://HOST:PORT/BUS
reaches tarvik-cli serve (here on its simulator, on the loopback address), and
a script written for a local adapter runs on it unchanged."""

import os
import re
import signal
import socket
import subprocess
import time
import unittest

import can

CLI = os.environ.get("TARVIK_CLI", "")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@unittest.skipUnless(CLI, "TARVIK_CLI names the tarvik-cli to serve with")
class RemoteAdapter(unittest.TestCase):
    def setUp(self):
        control_port = free_port()
        env = dict(os.environ, TARVIK_SIM_CONTROL=str(control_port), TARVIK_SIM_BUS="private")
        self.server = subprocess.Popen(
            [CLI, "serve", "--simulate", "--port", "0"],
            stderr=subprocess.PIPE,
            text=True,
            env=env,
        )
        line = self.server.stderr.readline()
        m = re.search(r"on 127\.0\.0\.1:(\d+) ", line)
        self.assertIsNotNone(m, line)
        self.channel = "socketcand://127.0.0.1:%s/can0" % m.group(1)
        self.control = socket.create_connection(("127.0.0.1", control_port), timeout=10)
        self.replies = self.control.makefile("r")
        self.ask("keeptraffic 10000")

    def tearDown(self):
        self.control.close()
        if self.server.poll() is None:
            self.server.send_signal(signal.SIGINT)
        self.server.communicate(timeout=20)

    def ask(self, request):
        self.control.sendall((request + "\n").encode())
        reply = self.replies.readline().strip()
        self.assertTrue(reply.startswith("ok"), request + ": " + reply)
        return reply[2:].strip()

    def test_frames_come_with_their_type_and_sent_ones_reach_the_bus(self):
        with can.Bus(interface="tarvik", channel=self.channel, bitrate=100000) as bus:
            got = {}
            until = time.time() + 5
            while time.time() < until and len(got) < 4:
                m = bus.recv(1)
                if m is not None:
                    got[m.arbitration_id] = m
            self.assertFalse(got[0x100].is_extended_id)
            self.assertTrue(got[0x18FEF100].is_extended_id)
            self.assertEqual(got[0x100].dlc, 8)
            bus.send(can.Message(arbitration_id=0x1FE, data=[1, 2], is_extended_id=False))
            bus.send(can.Message(arbitration_id=0x18FEF1AA, data=[3], is_extended_id=True))
            task = bus.send_periodic(
                can.Message(arbitration_id=0x321, data=[9], is_extended_id=False), 0.05
            )
            time.sleep(0.6)
            task.stop()
            time.sleep(0.2)
        frames = self.ask("busframes TVK0A417").split()
        self.assertEqual(frames[:2], ["1FE#0102", "18FEF1AA#03"], frames)
        self.assertGreaterEqual(frames.count("321#09"), 5, frames)
        self.assertEqual(set(frames[2:]), {"321#09"}, frames)

    def test_the_servers_end_is_the_adapter_gone(self):
        with can.Bus(interface="tarvik", channel=self.channel, bitrate=100000) as bus:
            self.assertIsNotNone(bus.recv(2))
            self.server.send_signal(signal.SIGINT)
            self.server.communicate(timeout=20)
            with self.assertRaises(can.CanOperationError):
                until = time.time() + 10
                while time.time() < until:
                    bus.recv(0.2)

    def test_a_wrong_address_or_bus_is_an_error(self):
        port = self.channel.split(":")[2].split("/")[0]
        for channel in (
            "socketcand://127.0.0.1:%d/can0" % free_port(),
            "socketcand://127.0.0.1:%s/can9" % port,
            "socketcand://127.0.0.1:99999/can0",
        ):
            with self.assertRaises((can.CanError, ValueError), msg=channel):
                can.Bus(interface="tarvik", channel=channel, bitrate=100000)


if __name__ == "__main__":
    unittest.main()
