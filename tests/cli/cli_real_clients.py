"""tarvik-cli as a process, read and fed by tools nobody here wrote.

Run with Debian's /usr/bin/python3 (python-can 4.1) and can-utils installed:
    cli_real_clients.py path/to/tarvik-cli
Every check fails (never skips) when a tool is missing.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import can

CLI = None


def run(*args, **kw):
    return subprocess.run([CLI, *args], capture_output=True, text=True, timeout=60, **kw)


class DumpReadByOthers(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarvik-cli-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def dump(self, n=40):
        r = run("dump", "--simulate", "-L", "-n", str(n))
        self.assertEqual(r.returncode, 0, r.stderr)
        path = os.path.join(self.dir, "dump.log")
        with open(path, "w") as f:
            f.write(r.stdout)
        return path, r.stdout.splitlines()

    def test_python_can_reads_every_line(self):
        path, lines = self.dump()
        self.assertEqual(len(lines), 40)
        msgs = list(can.LogReader(path))
        self.assertEqual(len(msgs), 40)
        for line, msg in zip(lines, msgs):
            stamp, channel, frame = line.split(" ")
            self.assertEqual(channel, "tarvik0")
            self.assertAlmostEqual(msg.timestamp, float(stamp.strip("()")), places=6)
            ident, data = frame.split("#")
            self.assertEqual(msg.arbitration_id, int(ident, 16), line)
            self.assertEqual(msg.is_extended_id, len(ident) == 8, line)
            self.assertEqual(msg.data.hex().upper(), data, line)

    def test_log2asc_reads_every_line(self):
        self.assertIsNotNone(shutil.which("log2asc"), "can-utils' log2asc is needed")
        path, lines = self.dump()
        asc = os.path.join(self.dir, "dump.asc")
        r = subprocess.run(
            ["log2asc", "-I", path, "-O", asc, "tarvik0"],
            capture_output=True,
            text=True,
            timeout=60,
        )
        self.assertEqual(r.returncode, 0, r.stderr)
        msgs = list(can.ASCReader(asc))
        self.assertEqual(len(msgs), len(lines))
        for line, msg in zip(lines, msgs):
            ident, data = line.split(" ")[2].split("#")
            self.assertEqual(msg.arbitration_id, int(ident, 16), line)
            self.assertEqual(msg.data.hex().upper(), data, line)

    def test_convert_matches_log2asc_frame_for_frame(self):
        path, lines = self.dump()
        ours = os.path.join(self.dir, "ours.asc")
        r = run("convert", path, ours)
        self.assertEqual(r.returncode, 0, r.stderr)
        theirs = os.path.join(self.dir, "theirs.asc")
        subprocess.run(["log2asc", "-I", path, "-O", theirs, "tarvik0"], check=True, timeout=60)
        a = [(m.arbitration_id, m.is_extended_id, bytes(m.data)) for m in can.ASCReader(ours)]
        b = [(m.arbitration_id, m.is_extended_id, bytes(m.data)) for m in can.ASCReader(theirs)]
        self.assertEqual(a, b)
        self.assertEqual(len(a), 40)

    def test_convert_reads_and_writes_standard_streams(self):
        # dump -L | convert - x.pcapng, as can-utils tools chain.
        dump = subprocess.Popen(
            [CLI, "dump", "--simulate", "-L", "-n", "40"], stdout=subprocess.PIPE
        )
        pcap = os.path.join(self.dir, "piped.pcapng")
        r = subprocess.run(
            [CLI, "convert", "-", pcap],
            stdin=dump.stdout,
            capture_output=True,
            text=True,
            timeout=60,
        )
        dump.stdout.close()
        self.assertEqual(dump.wait(timeout=60), 0)
        self.assertEqual(r.returncode, 0, r.stderr)
        t = subprocess.run(
            ["tshark", "-r", pcap, "-T", "fields", "-e", "can.id"],
            capture_output=True,
            text=True,
            timeout=60,
        )
        self.assertEqual(t.returncode, 0, t.stderr)
        self.assertEqual(len(t.stdout.split()), 40)
        # And back out to standard output: the same lines.
        path, lines = self.dump()
        r = run("convert", path, "-")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.splitlines(), lines)


class ProcessBehaviour(unittest.TestCase):
    def test_usage_errors_exit_2_with_one_line(self):
        cases = [
            ["send", "1FE#010203040506070809"],
            ["send", "12#01"],
            ["dump", "-t", "x"],
            ["frobnicate"],
            [],
        ]
        for args in cases:
            r = run(*args)
            self.assertEqual(r.returncode, 2, args)
            self.assertEqual(len(r.stderr.strip().splitlines()), 1, (args, r.stderr))
            self.assertTrue(r.stderr.startswith("tarvik-cli: "), r.stderr)
            self.assertEqual(r.stdout, "", args)

    def test_help_for_each_command(self):
        for command in ["list", "dump", "send", "gen", "play", "record", "convert"]:
            r = run(command, "--help")
            self.assertEqual(r.returncode, 0, command)
            self.assertIn("usage: tarvik-cli " + command, r.stdout)

    def test_ctrl_c_or_a_hang_up_stops_a_record_and_leaves_a_whole_file(self):
        # A closed terminal or a dropped ssh session ends a recording as Ctrl+C does.
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                d = tempfile.mkdtemp(prefix="tarvik-cli-")
                try:
                    path = os.path.join(d, "rec.asc")
                    p = subprocess.Popen(
                        [CLI, "record", path, "--simulate"], stderr=subprocess.PIPE, text=True
                    )
                    deadline = time.monotonic() + 30
                    while time.monotonic() < deadline:
                        if os.path.exists(path) and os.path.getsize(path) > 200:
                            break
                        time.sleep(0.05)
                    p.send_signal(sig)
                    _, err = p.communicate(timeout=30)
                    self.assertEqual(p.returncode, 0, err)
                    msgs = list(can.ASCReader(path))
                    self.assertGreater(len(msgs), 3)
                    with open(path) as f:
                        self.assertTrue(
                            f.read().endswith("End TriggerBlock\n"), "the file is closed"
                        )
                finally:
                    shutil.rmtree(d, ignore_errors=True)

    def test_a_hang_up_it_was_told_to_ignore_goes_on_recording(self):
        # As under nohup: the recording outlives the terminal.
        d = tempfile.mkdtemp(prefix="tarvik-cli-")
        try:
            path = os.path.join(d, "rec.log")
            p = subprocess.Popen(
                [CLI, "record", path, "--simulate"],
                stderr=subprocess.PIPE,
                text=True,
                preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN),
            )
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and not os.path.exists(path):
                time.sleep(0.05)
            p.send_signal(signal.SIGHUP)
            # A stop takes about 150 ms.
            time.sleep(1.5)
            self.assertIsNone(p.poll(), "still recording")
            p.send_signal(signal.SIGINT)
            _, err = p.communicate(timeout=30)
            self.assertEqual(p.returncode, 0, err)
            self.assertGreater(len(list(can.LogReader(path))), 3)
        finally:
            shutil.rmtree(d, ignore_errors=True)

    def test_output_that_cannot_be_written_is_a_failure(self):
        for args in (
            ["dump", "--simulate", "-n", "3"],
            ["dump", "--simulate", "-L"],
            ["list", "--simulate"],
            ["--help"],
        ):
            with self.subTest(args=args), open("/dev/full", "w") as full:
                r = subprocess.run(
                    [CLI, *args], stdout=full, stderr=subprocess.PIPE, text=True, timeout=60
                )
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(
                    r.stderr, "tarvik-cli: writing standard output: No space left on device\n"
                )

    def test_dump_into_a_closed_pipe_ends_cleanly(self):
        p = subprocess.Popen(
            [CLI, "dump", "--simulate", "-L"], stdout=subprocess.PIPE, stderr=subprocess.PIPE
        )
        p.stdout.readline()
        p.stdout.close()
        p.wait(timeout=30)
        self.assertEqual(p.returncode, 0)


if __name__ == "__main__":
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
