"""python-can's own command-line tools on the tarvik interface, found through
the entry point in a separate process, compared with what the simulated bus
carried."""

import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import can

DEMO_IDS = {0x100, 0x1A0, 0x3E8, 0x18FEF100, 0x18FEEE00}


def fields(msg):
    return (msg.arbitration_id, msg.is_extended_id, msg.is_remote_frame, msg.dlc, bytes(msg.data))


class Logger(unittest.TestCase):
    def test_logger_writes_what_the_bus_carried(self):
        with tempfile.TemporaryDirectory() as folder:
            logged_file = os.path.join(folder, "logged.log")
            carried_file = os.path.join(folder, "carried.log")
            env = dict(os.environ, TARVIK_SIM_TRAFFIC=carried_file)
            logger = subprocess.Popen(
                [
                    sys.executable,
                    "-m",
                    "can.logger",
                    "-i",
                    "tarvik",
                    "-c",
                    "sim",
                    "-b",
                    "100000",
                    "-f",
                    logged_file,
                ],
                env=env,
                stdout=subprocess.PIPE,
                stderr=subprocess.STDOUT,
                text=True,
            )
            try:
                # The demo's nodes send about 43 frames a second.
                time.sleep(2.5)
            finally:
                logger.send_signal(signal.SIGINT)
                output, _ = logger.communicate(timeout=30)
            self.assertEqual(logger.returncode, 0, output)
            self.assertIn("Connected to TarvikBus: Tarvik adapter sim at 100000 bit/s", output)
            logged = [fields(m) for m in can.LogReader(logged_file)]
            carried = [fields(m) for m in can.LogReader(carried_file)]

        self.assertGreaterEqual(len(logged), 40, output)
        self.assertEqual({f[0] for f in logged} - DEMO_IDS, set())
        # Every frame the logger wrote, in order and without a gap, is what
        # the bus carried from some frame on; what went on the bus before
        # the set-up or after the last read is not the logger's.
        start = carried.index(logged[0])
        self.assertEqual(carried[start : start + len(logged)], logged)
        self.assertLess(start, 20)
        self.assertLess(len(carried) - start - len(logged), 20)

    def test_player_without_timestamps_puts_every_frame_on_the_bus(self):
        sent = [
            can.Message(
                arbitration_id=0x100 + n,
                is_extended_id=False,
                data=bytes([n] * (n % 9)),
                timestamp=1000.0 + n,
            )
            for n in range(20)
        ]
        with tempfile.TemporaryDirectory() as folder:
            played_file = os.path.join(folder, "played.log")
            carried_file = os.path.join(folder, "carried.log")
            with can.CanutilsLogWriter(played_file) as writer:
                for msg in sent:
                    writer.on_message_received(msg)
            run = subprocess.run(
                [
                    sys.executable,
                    "-m",
                    "can.player",
                    "-i",
                    "tarvik",
                    "-c",
                    "sim:bare",
                    "-b",
                    "500000",
                    "--ignore-timestamps",
                    played_file,
                ],
                env=dict(os.environ, TARVIK_SIM_TRAFFIC=carried_file),
                capture_output=True,
                text=True,
                timeout=60,
            )
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            carried = [fields(m) for m in can.LogReader(carried_file)]
        self.assertEqual(carried, [fields(m) for m in sent])

    def test_logger_refuses_a_bit_rate_the_adapter_lacks(self):
        run = subprocess.run(
            [sys.executable, "-m", "can.logger", "-i", "tarvik", "-c", "sim", "-b", "400000"],
            capture_output=True,
            text=True,
            timeout=60,
        )
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("400000 is not one of the adapter's bit rates", run.stderr)


if __name__ == "__main__":
    unittest.main()
