#!/usr/bin/env bash
# Figures of tarvik-cli on the simulator (a Release build, build/bench):
#   dump      `dump -L > /dev/null` fed by the simulator's report load at full
#             speed: frames per second
#   convert   `convert` of a 1,000,000-line .log to .asc beside can-utils'
#             log2asc on the same file: seconds and the ratio
#   record    `record` at the 1 Mbit/s bus ceiling (the bus-saturating node,
#             0-byte frames, 21,277 a second) for SECONDS: frames in the file,
#             frames missing from the node's sequence
#
#   scripts/bench-cli.sh [--record-seconds N] [--only dump|convert|record]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
seconds=600
only=""
while (($#)); do
  case $1 in
    --record-seconds)
      seconds=$2
      shift
      ;;
    --only)
      only=$2
      shift
      ;;
    -h | --help)
      sed -n '2,13p' "$0"
      exit 0
      ;;
    *)
      echo "bench-cli.sh: unknown option $1" >&2
      exit 2
      ;;
  esac
  shift
done
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake --preset bench >/dev/null
fi
cmake --build "$build" --target tarvik-cli >/dev/null
cli="$build/cli/tarvik-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
exec /usr/bin/python3 - "$cli" "$work" "$seconds" "$only" <<'PY'
import os, signal, socket, subprocess, sys, time

cli, work, seconds, only = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
SERIAL = "TVK0A417"

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]

def control(port, line):
    deadline = time.monotonic() + 20
    while True:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
                s.sendall((line + "\n").encode())
                return s.makefile().readline().strip()
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)

def wait_running(port):
    deadline = time.monotonic() + 20
    while "mode=running" not in control(port, "state " + SERIAL):
        if time.monotonic() > deadline:
            raise SystemExit("the adapter was never set up")
        time.sleep(0.05)
    time.sleep(0.2)  # Init's last step, the filter

def bench_dump():
    n = 5_000_000
    port = free_port()
    env = dict(os.environ, TARVIK_SIM_CONTROL=str(port))
    with open(os.devnull, "w") as null:
        p = subprocess.Popen([cli, "dump", "--simulate", "-L", "-n", str(n)], stdout=null, env=env)
        wait_running(port)
        start = time.monotonic()
        control(port, f"load {SERIAL} max 8")
        cpu0 = os.times()
        p.wait(timeout=600)
        elapsed = time.monotonic() - start
    print(f"dump -L > /dev/null: {n} frames in {elapsed:.2f} s = {n / elapsed:,.0f} frames/s")

def bench_convert():
    n = 1_000_000
    log = os.path.join(work, "big.log")
    with open(log, "w") as f:
        t = 1703254800.0
        for i in range(n):
            if i % 4 == 3:
                f.write(f"({t + i * 0.000047:.6f}) tarvik0 {i & 0x1FFFFFFF:08X}#{i & 0xFFFF:04X}\n")
            else:
                f.write(f"({t + i * 0.000047:.6f}) tarvik0 {i & 0x7FF:03X}#{i & 0xFFFFFFFF:08X}55AA55AA\n")
    def timed(cmd):
        best = None
        for _ in range(3):
            start = time.monotonic()
            subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
            e = time.monotonic() - start
            best = e if best is None else min(best, e)
        return best
    ours = timed([cli, "convert", log, os.path.join(work, "ours.asc")])
    theirs = timed(["log2asc", "-I", log, "-O", os.path.join(work, "theirs.asc"), "tarvik0"])
    print(f"convert 1,000,000 lines .log -> .asc: tarvik-cli {ours:.2f} s, log2asc {theirs:.2f} s "
          f"(best of 3): {theirs / ours:.1f}x")

def bench_record():
    port = free_port()
    env = dict(os.environ, TARVIK_SIM_CONTROL=str(port))
    out = os.path.join(work, "ceiling.log")
    p = subprocess.Popen([cli, "record", out, "--simulate", "--bitrate", "1000", "-f", "000:000"],
                         env=env, stderr=subprocess.PIPE, text=True)
    control(port, "bitrate 1000000")
    wait_running(port)
    control(port, "busload 0")
    start = time.monotonic()
    t0 = os.times()
    time.sleep(seconds)
    control(port, "busload off")
    time.sleep(0.5)
    t1 = os.times()
    p.send_signal(signal.SIGINT)
    _, err = p.communicate(timeout=60)
    elapsed = time.monotonic() - start
    # The bus-saturating node's frames: 11-bit, no data, the sequence in the identifier (mod 2048).
    frames = missing = 0
    prev = None
    with open(out) as f:
        for line in f:
            parts = line.split()
            if len(parts) != 3:
                continue
            ident, data = parts[2].split("#")
            if len(ident) != 3 or data != "":
                continue
            seq = int(ident, 16)
            if prev is not None:
                missing += (seq - prev - 1) % 2048
            prev = seq
            frames += 1
    print(f"record at the 1 Mbit/s ceiling for {seconds} s: {frames:,} frames of the load node "
          f"({frames / elapsed:,.0f}/s), {missing} missing; exit {p.returncode} {err.strip()}")

for name, fn in [("dump", bench_dump), ("convert", bench_convert), ("record", bench_record)]:
    if not only or only == name:
        fn()
PY
