"""Two buses of one process on one simulated bus, as python-can's own
back-to-back tests drive two virtual buses: what one sends the other receives,
with filters, time-outs, periodic sends and both identifier types (no CAN FD:
the adapter has none)."""

import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import can

BITRATE = 500000


def bare_bus(**kwargs):
    return can.Bus(interface="tarvik", channel="sim:bare", bitrate=BITRATE, **kwargs)


def fields(msg):
    return (msg.arbitration_id, msg.is_extended_id, msg.is_remote_frame, msg.dlc, bytes(msg.data))


class BackToBack(unittest.TestCase):
    def setUp(self):
        self.bus1 = bare_bus()
        self.addCleanup(self.bus1.shutdown)
        self.bus2 = bare_bus()
        self.addCleanup(self.bus2.shutdown)

    def assert_passes(self, msg, sender, receiver, timeout=2.0):
        sender.send(msg, timeout=timeout)
        got = receiver.recv(timeout)
        self.assertIsNotNone(got, f"{msg} did not arrive")
        self.assertEqual(fields(got), fields(msg))
        self.assertTrue(got.is_rx)
        self.assertFalse(got.is_error_frame)
        self.assertEqual(got.channel, "sim:bare")
        return got

    def test_nothing_sent_nothing_received_after_the_timeout(self):
        for bus in (self.bus1, self.bus2):
            before = time.monotonic()
            self.assertIsNone(bus.recv(0.2))
            waited = time.monotonic() - before
            self.assertGreaterEqual(waited, 0.19)
            self.assertLess(waited, 2.0)
        self.assertIsNone(self.bus1.recv(0))

    def test_frames_of_every_kind_pass_both_ways(self):
        cases = [
            can.Message(arbitration_id=0x123, is_extended_id=False, data=b"\x01\x02\x03"),
            can.Message(arbitration_id=0x7FF, is_extended_id=False, data=bytes(range(8))),
            can.Message(arbitration_id=0x000, is_extended_id=False, data=b""),
            can.Message(arbitration_id=0x12345678, is_extended_id=True, data=b"\xAA\x55"),
            can.Message(arbitration_id=0x1FFFFFFF, is_extended_id=True, data=bytes(8)),
            can.Message(arbitration_id=0x100, is_extended_id=False, is_remote_frame=True, dlc=4),
            can.Message(
                arbitration_id=0x18DA00F1, is_extended_id=True, is_remote_frame=True, dlc=0
            ),
        ] + [
            can.Message(arbitration_id=0x200 + n, is_extended_id=False, data=bytes(range(n)))
            for n in range(9)
        ]
        for msg in cases:
            for sender, receiver in ((self.bus1, self.bus2), (self.bus2, self.bus1)):
                with self.subTest(msg=str(msg), sender=sender is self.bus1 and "bus1" or "bus2"):
                    self.assert_passes(msg, sender, receiver)
                    self.assertIsNone(sender.recv(0), "the sender got its own frame back")

    def test_timestamps_follow_the_time_between_sends(self):
        msg = can.Message(arbitration_id=0x10, is_extended_id=False, data=b"\x01")
        first = self.assert_passes(msg, self.bus1, self.bus2)
        time.sleep(0.5)
        second = self.assert_passes(msg, self.bus1, self.bus2)
        # Seconds since the epoch, as python-can's are, and finer than a second.
        self.assertAlmostEqual(first.timestamp, time.time(), delta=2.0)
        self.assertGreater(second.timestamp - first.timestamp, 0.4)
        self.assertLess(second.timestamp - first.timestamp, 1.5)
        third = self.assert_passes(msg, self.bus1, self.bus2)
        fourth = self.assert_passes(msg, self.bus1, self.bus2)
        self.assertGreater(fourth.timestamp - third.timestamp, 0)
        self.assertLess(fourth.timestamp - third.timestamp, 0.25)

    def test_many_frames_arrive_all_in_order(self):
        sent = [
            can.Message(
                arbitration_id=n % 0x800, is_extended_id=n % 3 == 0, data=n.to_bytes(4, "big")
            )
            for n in range(1000)
        ]
        got = []

        def read():
            while len(got) < len(sent):
                msg = self.bus2.recv(5.0)
                if msg is None:
                    return
                got.append(msg)

        reader = threading.Thread(target=read)
        reader.start()
        for msg in sent:
            self.bus1.send(msg, timeout=2.0)
        reader.join(30)
        self.assertFalse(reader.is_alive())
        self.assertEqual([fields(m) for m in got], [fields(m) for m in sent])

    def test_filters_pass_only_what_they_name(self):
        self.bus2.set_filters(
            [
                {"can_id": 0x100, "can_mask": 0x7F0, "extended": False},
                {"can_id": 0x18FF0000, "can_mask": 0x1FFF0000, "extended": True},
            ]
        )
        cases = [
            (0x100, False, True),
            (0x10F, False, True),
            (0x110, False, False),
            (0x000, False, False),
            (0x18FF1234, True, True),
            (0x18FE1234, True, False),
            (0x105, True, False),
        ]
        for can_id, extended, passes in cases:
            with self.subTest(can_id=hex(can_id), extended=extended):
                self.bus1.send(
                    can.Message(arbitration_id=can_id, is_extended_id=extended, data=b"\x07"),
                    timeout=2.0,
                )
                got = self.bus2.recv(0.3)
                if passes:
                    self.assertIsNotNone(got)
                    self.assertEqual((got.arbitration_id, got.is_extended_id), (can_id, extended))
                else:
                    self.assertIsNone(got)
        self.bus2.set_filters(None)
        self.assert_passes(
            can.Message(arbitration_id=0x555, is_extended_id=False), self.bus1, self.bus2
        )

    def test_receive_own_messages(self):
        own = bare_bus(receive_own_messages=True)
        self.addCleanup(own.shutdown)
        msg = can.Message(arbitration_id=0x42, is_extended_id=False, data=b"\x42")
        own.send(msg, timeout=2.0)
        echo = own.recv(2.0)
        self.assertIsNotNone(echo)
        self.assertEqual(fields(echo), fields(msg))
        self.assertFalse(echo.is_rx)
        for other in (self.bus1, self.bus2):
            got = other.recv(2.0)
            self.assertIsNotNone(got)
            self.assertEqual(fields(got), fields(msg))
            self.assertTrue(got.is_rx)
            self.assertIsNot(got, echo)

    def test_periodic_sends_arrive_at_their_period_until_stopped(self):
        msg = can.Message(arbitration_id=0x300, is_extended_id=False, data=b"\x01\x02")
        task = self.bus1.send_periodic(msg, 0.02)
        got = []
        until = time.monotonic() + 1.0
        while time.monotonic() < until:
            m = self.bus2.recv(0.1)
            if m is not None:
                got.append(m)
        task.stop()
        self.assertGreaterEqual(len(got), 25)  # 50 due in 1 s; a slow machine may lose some
        self.assertLessEqual(len(got), 55)
        self.assertTrue(all(fields(m) == fields(msg) for m in got))
        gaps = [b.timestamp - a.timestamp for a, b in zip(got, got[1:])]
        self.assertAlmostEqual(sorted(gaps)[len(gaps) // 2], 0.02, delta=0.005)
        time.sleep(0.1)
        while self.bus2.recv(0) is not None:
            pass
        self.assertIsNone(self.bus2.recv(0.2), "frames after stop()")

    def test_periodic_with_a_duration_ends_by_itself_and_takes_new_data(self):
        msg = can.Message(arbitration_id=0x301, is_extended_id=True, data=b"\x01")
        task = self.bus1.send_periodic(msg, 0.01, duration=0.5)
        self.assertEqual(self.bus2.recv(2.0).data, b"\x01")
        task.modify_data(can.Message(arbitration_id=0x301, is_extended_id=True, data=b"\x02"))
        deadline = time.monotonic() + 2.0
        seen_new = False
        while time.monotonic() < deadline:
            m = self.bus2.recv(0.3)
            if m is None:
                break
            seen_new = seen_new or m.data == b"\x02"
        self.assertTrue(seen_new)
        self.assertIsNone(self.bus2.recv(0.3), "frames after the duration")

    def test_notifier_hands_frames_of_the_other_bus_to_a_reader(self):
        reader = can.BufferedReader()
        notifier = can.Notifier(self.bus2, [reader], timeout=0.05)
        self.addCleanup(notifier.stop)
        msg = can.Message(arbitration_id=0x1ABCDE, is_extended_id=True, data=b"\x09\x08")
        self.bus1.send(msg, timeout=2.0)
        got = reader.get_message(2.0)
        self.assertIsNotNone(got)
        self.assertEqual(fields(got), fields(msg))

    def test_a_third_bus_joins_and_one_that_leaves_disturbs_nobody(self):
        third = bare_bus()
        msg = can.Message(arbitration_id=0x77, is_extended_id=False, data=b"\x77")
        third.send(msg, timeout=2.0)
        got = [bus.recv(2.0) for bus in (self.bus1, self.bus2)]
        for m in got:
            self.assertEqual(fields(m), fields(msg))
        self.assertIsNot(got[0], got[1], "each bus gets a message of its own")
        third.shutdown()
        third.shutdown()  # a second shutdown is harmless
        self.assert_passes(msg, self.bus1, self.bus2)
        self.assert_passes(msg, self.bus2, self.bus1)

    def test_the_demo_bus_is_another_bus(self):
        # "sim" carries the demo's traffic; none of it reaches "sim:bare",
        # and two "sim" buses share the demo's bus.
        demo1 = can.Bus(interface="tarvik", channel="sim", bitrate=100000)
        self.addCleanup(demo1.shutdown)
        demo2 = can.Bus(interface="tarvik", channel="sim", bitrate=100000)
        self.addCleanup(demo2.shutdown)
        self.assertIsNotNone(demo1.recv(2.0), "the demo sends every 50 ms")
        self.assertIsNone(self.bus2.recv(0.3))
        marker = can.Message(arbitration_id=0x5A5, is_extended_id=False, data=b"\x5A")
        demo1.send(marker, timeout=2.0)
        deadline = time.monotonic() + 2.0
        while time.monotonic() < deadline:
            m = demo2.recv(0.5)
            if m is not None and fields(m) == fields(marker):
                break
        else:
            self.fail("the second demo bus did not get the first one's frame")
        self.assertIsNone(self.bus2.recv(0.1))


class AcrossProcesses(unittest.TestCase):
    """ "sim" is the machine's bus: what another process sends on it arrives."""

    def test_a_frame_sent_by_another_process_arrives(self):
        folder = tempfile.mkdtemp(prefix="tarvik-bus-")
        self.addCleanup(shutil.rmtree, folder, True)
        socket = os.path.join(folder, "bus.sock")
        env = dict(os.environ, TARVIK_SIM_BUS=socket)
        before = os.environ.get("TARVIK_SIM_BUS")
        os.environ["TARVIK_SIM_BUS"] = socket
        try:
            bus = can.Bus(interface="tarvik", channel="sim", bitrate=100000)
        finally:
            if before is None:
                del os.environ["TARVIK_SIM_BUS"]
            else:
                os.environ["TARVIK_SIM_BUS"] = before
        self.addCleanup(bus.shutdown)
        self.assertTrue(os.path.exists(socket), "no bus host came up")
        marker = can.Message(arbitration_id=0x5A5, is_extended_id=False, data=b"\x5a\xa5")
        sender = (
            "import can\n"
            "with can.Bus(interface='tarvik', channel='sim', bitrate=100000) as bus:\n"
            "    bus.send(can.Message(arbitration_id=0x5A5, is_extended_id=False,"
            " data=b'\\x5a\\xa5'), timeout=2.0)\n"
        )
        subprocess.run([sys.executable, "-c", sender], env=env, check=True, timeout=60)
        deadline = time.monotonic() + 5.0
        while time.monotonic() < deadline:
            msg = bus.recv(0.5)
            if msg is not None and fields(msg) == fields(marker):
                break
        else:
            self.fail("the other process's frame did not arrive")
        self.assertTrue(msg.is_rx)


if __name__ == "__main__":
    unittest.main()
