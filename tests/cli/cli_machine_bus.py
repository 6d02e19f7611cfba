"""tarvik-cli processes on one simulated bus: the habit of a dump in one
terminal and a send in another, on a bus socket of this test's own.

    cli_machine_bus.py path/to/tarvik-cli
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

CLI = None


def wait_for(condition, timeout=10.0):
    until = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > until:
            return False
        time.sleep(0.01)
    return True


class TwoTerminals(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarvik-bus-")
        self.socket = os.path.join(self.dir, "bus.sock")
        self.env = dict(os.environ, TARVIK_SIM_BUS=self.socket)
        self.env.pop("TARVIK_SIM_CONTROL", None)
        self.addCleanup(shutil.rmtree, self.dir, True)

    def start(self, *args):
        p = subprocess.Popen(
            [CLI, *args], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True
        )
        self.addCleanup(lambda: p.poll() is None and p.kill())
        return p

    def run_cli(self, *args):
        return subprocess.run(
            [CLI, *args], env=self.env, capture_output=True, text=True, timeout=30
        )

    def test_a_dump_sees_what_sends_in_other_processes_put_on_the_bus(self):
        dump = self.start("dump", "--simulate", "-n", "2", "--filter", "5A5/7FF")
        # A second dump that is killed: its end must not disturb the others.
        doomed = self.start("dump", "--simulate")
        self.assertTrue(wait_for(lambda: os.path.exists(self.socket)), "no bus host came up")
        listed = self.run_cli("list", "--simulate")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        time.sleep(0.5)  # both dumps have set their adapters up
        doomed.send_signal(signal.SIGKILL)
        doomed.wait(10)
        for frame in ("5A5#0102", "5A5#R"):
            sent = self.run_cli("send", "--simulate", frame)
            self.assertEqual(sent.returncode, 0, sent.stderr)
            self.assertEqual(sent.stderr, "")
        out, err = dump.communicate(timeout=20)
        self.assertEqual(dump.returncode, 0, err)
        self.assertEqual(
            [line.split()[1:] for line in out.splitlines()],
            [["5A5", "[2]", "01", "02"], ["5A5", "[0]", "remote", "request"]],
        )
        # The last client has gone: the host ends and takes its socket away.
        self.assertTrue(
            wait_for(lambda: not os.path.exists(self.socket)),
            "the bus host stayed after its last client",
        )

    def test_without_its_host_a_program_says_so_and_simulates_on_its_own(self):
        self.env["TARVIK_SIM_HOST"] = os.path.join(self.dir, "no-such-host")
        r = self.run_cli("dump", "--simulate", "-n", "1")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(r.stdout.splitlines()), 1)  # the demo's traffic
        self.assertIn(
            "the shared simulated bus cannot be had: TARVIK_SIM_HOST names no program: ", r.stderr
        )
        self.assertIn("Simulating on a bus of this program's own", r.stderr)

    def test_a_private_bus_is_still_there(self):
        self.env["TARVIK_SIM_BUS"] = "private"
        dump = self.start("dump", "--simulate", "-n", "1", "--filter", "5A5/7FF")
        time.sleep(0.5)
        self.assertEqual(self.run_cli("send", "--simulate", "5A5#01").returncode, 0)
        time.sleep(0.5)
        self.assertIsNone(dump.poll(), "the private dump saw another process's frame")
        self.assertFalse(os.path.exists(self.socket))


if __name__ == "__main__":
    CLI = sys.argv.pop(1)
    unittest.main()
