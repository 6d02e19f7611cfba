#!/usr/bin/env bash
# tarvik-cli convert and play over large trace files, beside can-utils'
# log2asc and python-can 4.1's `python3 -m can.logconvert` converting the same
# .log to .asc: interleaved (Tarvik, log2asc, python-can, Tarvik, ...; one
# process each, all pinned to one CPU), min / median / max seconds of each
# side and the peak resident size of each run (/usr/bin/time). Then a .log
# above 2 GiB converted to standard output, and the peak memory of `play`
# while it reads such a file (stopped by SIGINT after a few seconds).
#
#   scripts/bench-convert.sh                  3 rounds of 1,000,000 and 10,000,000 frames
#   scripts/bench-convert.sh --frames A,B     the sizes (frames of the .log)
#   scripts/bench-convert.sh --rounds N       rounds of the interleaving
#   scripts/bench-convert.sh --big-frames N   frames of the large file (default 62,000,000: 2.2 GB)
#   scripts/bench-convert.sh --cpu N          the CPU every side is pinned to (default 2)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
sizes=1000000,10000000
rounds=3
big=62000000
cpu=2
while (($#)); do
  case $1 in
    --frames)
      sizes=$2
      shift
      ;;
    --rounds)
      rounds=$2
      shift
      ;;
    --big-frames)
      big=$2
      shift
      ;;
    --cpu)
      cpu=$2
      shift
      ;;
    -h | --help)
      sed -n '2,15p' "$0"
      exit 0
      ;;
    *)
      echo "bench-convert.sh: unknown option $1" >&2
      exit 2
      ;;
  esac
  shift
done
for tool in /usr/bin/time log2asc taskset; do
  command -v "$tool" >/dev/null || {
    echo "bench-convert.sh: needs $tool" >&2
    exit 1
  }
done
/usr/bin/python3 -c 'import can' 2>/dev/null ||
  {
    echo "bench-convert.sh: /usr/bin/python3 cannot import python-can (python3-can)" >&2
    exit 1
  }
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake --preset bench >/dev/null
fi
cmake --build "$build" --target tarvik-cli tarvik_bench_formats >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), load $(cut -d' ' -f1-3 /proc/loadavg)"
exec /usr/bin/python3 - "$build" "$work" "$sizes" "$rounds" "$big" "$cpu" <<'PY'
import os, signal, statistics, subprocess, sys, time

build, work, sizes, rounds, big, cpu = sys.argv[1:7]
sizes = [int(s) for s in sizes.split(",")]
rounds, big = int(rounds), int(big)
cli = os.path.join(build, "cli", "tarvik-cli")
writer = os.path.join(build, "tests", "bench", "tarvik_bench_formats")

def make_log(frames):
    path = os.path.join(work, f"in-{frames}.log")
    subprocess.run([writer, "--only", "log-writer", "--frames", str(frames), "--out", path],
                   check=True, stdout=subprocess.DEVNULL)
    return path

def timed(cmd, **kw):
    """Runs cmd pinned under /usr/bin/time: (seconds, peak MiB)."""
    peak = os.path.join(work, "peak")
    start = time.monotonic()
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak, "taskset", "-c", cpu, *cmd],
                   check=True, stdout=kw.get("stdout", subprocess.DEVNULL),
                   stderr=subprocess.DEVNULL)
    seconds = time.monotonic() - start
    with open(peak) as f:
        kib = int(f.read().split()[-1])
    return seconds, kib / 1024

def three(values, fmt):
    return " / ".join(fmt.format(v) for v in (min(values), statistics.median(values), max(values)))

for frames in sizes:
    log = make_log(frames)
    out = os.path.join(work, "out.asc")
    sides = {
        "tarvik-cli convert": [cli, "convert", log, out],
        "log2asc": ["log2asc", "-I", log, "-O", out, "tarvik0"],
        "python3 -m can.logconvert": ["/usr/bin/python3", "-m", "can.logconvert", log, out],
    }
    results = {name: [] for name in sides}
    for _ in range(rounds):
        for name, cmd in sides.items():
            results[name].append(timed(cmd))
            os.remove(out)
    size = os.path.getsize(log) / 2**20
    print(f"\n{frames:,} frames ({size:,.0f} MiB .log) to .asc, {rounds} rounds interleaved, CPU {cpu}")
    print("| side | seconds, min / median / max | lines/s, median | peak MiB, min / median / max |")
    print("|---|---|---|---|")
    for name, runs in results.items():
        secs = [s for s, _ in runs]
        peaks = [p for _, p in runs]
        print(f"| `{name}` | {three(secs, '{:.2f}')} | {frames / statistics.median(secs):,.0f} | "
              f"{three(peaks, '{:.1f}')} |")
    ours = statistics.median(s for s, _ in results["tarvik-cli convert"])
    for name in ("log2asc", "python3 -m can.logconvert"):
        theirs = statistics.median(s for s, _ in results[name])
        print(f"tarvik-cli convert is {theirs / ours:.2f}x as fast as {name} (medians)")
    os.remove(log)

# Above 2 GiB: converted to standard output (discarded), whole, in memory
# that does not grow; then play reading it (the count before the first frame).
# Written as copies of a file of a million frames: the writer holds its
# frames in memory, and what matters here is the size.
piece = make_log(1000000)
log = os.path.join(work, "big.log")
with open(log, "wb") as f, open(piece, "rb") as p:
    chunk = p.read()
    for _ in range(max(1, big // 1000000)):
        f.write(chunk)
os.remove(piece)
big = max(1, big // 1000000) * 1000000
size = os.path.getsize(log)
with open(os.devnull, "wb") as null:
    seconds, peak = timed([cli, "convert", log, "-"], stdout=null)
print(f"\n{big:,} frames ({size / 2**30:.2f} GiB .log) to standard output: {seconds:.1f} s, "
      f"peak {peak:.1f} MiB")
peak = os.path.join(work, "peak")
play = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak, cli, "play", "--simulate", "--fast",
                         log], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                        start_new_session=True)
time.sleep(8)
os.killpg(play.pid, signal.SIGINT)  # time ignores it; tarvik-cli stops
play.wait(timeout=60)
with open(peak) as f:
    print(f"play --simulate --fast of the same file, stopped after 8 s: peak "
          f"{int(f.read().split()[-1]) / 1024:.1f} MiB")
PY
