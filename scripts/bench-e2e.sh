#!/usr/bin/env bash
# End-to-end benchmarks through the program's Qt window (offscreen), with the
# dialog's logic and the simulated adapter in one process, for the deferred
# display and the literal form in the same run: highest sustained report rate
# with none lost, the 1 Mbit/s bus ceiling with the dialog thread kept busy by
# Transmit presses (loss, CPU, delay to the window), and idle CPU.
#
#   scripts/bench-e2e.sh                 quick run (about 1.5 minutes)
#   scripts/bench-e2e.sh --full          30 s sustained rate, 60 s ceiling, 30 s idle
#   scripts/bench-e2e.sh --build DIR     a bench build other than build/bench
#   scripts/bench-e2e.sh -- ARGS...      passed on (--host memory, --display deferred,
#                                        --scenario rate,ceiling,idle, --length 0)
#   scripts/bench-e2e.sh --full -- --scenario trace-record
#                                        the trace window open and recording at the
#                                        ceiling for 10 minutes (--trace-seconds N,
#                                        --record-format log|asc|pcapng|csv)
#   scripts/bench-e2e.sh --full -- --scenario trace-decode
#                                        the trace window decoding with a database of
#                                        2,000 messages and the plot following 8 signals,
#                                        against the same without one, in turns (--rounds N,
#                                        --database both|with|without, --trace-seconds N)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
args=()
while (($#)); do
  case $1 in
    --full) args+=(--full) ;;
    --build)
      build=$(realpath -m "$2")
      shift
      ;;
    --)
      shift
      args+=("$@")
      break
      ;;
    -h | --help)
      sed -n '2,22p' "$0"
      exit 0
      ;;
    *)
      echo "bench-e2e.sh: unknown option $1" >&2
      exit 2
      ;;
  esac
  shift
done

if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake --preset bench -B "$build" >/dev/null
fi
cmake --build "$build" --target tarvik_bench_e2e >/dev/null

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
# The harness keeps its dialog settings in memory; run it where nothing is written.
cd "$(mktemp -d)"
exec "$build/tests/bench/tarvik_bench_e2e" "${args[@]}"
