#!/usr/bin/env bash
# The trace's figures: the store's memory at 1,000,000 entries, a filter change
# over all of them, a screenful of cells, the by-identifier view with 2,000
# identifiers refreshed 30 times a second at the bus's ceiling; then the
# receive path with the trace on the report seam beside the display alone
# (bench_core's Model and FanOut).
#
#   scripts/bench-trace.sh                 build the bench preset, run both
#   scripts/bench-trace.sh --entries N     another store size
#   scripts/bench-trace.sh --build DIR     a bench build other than build/bench
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
entries=1000000
while (($#)); do
  case $1 in
    --entries)
      entries=$2
      shift
      ;;
    --build)
      build=$(realpath -m "$2")
      shift
      ;;
    -h | --help)
      sed -n '2,10p' "$0"
      exit 0
      ;;
    *)
      echo "bench-trace.sh: unknown option $1" >&2
      exit 2
      ;;
  esac
  shift
done

if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake --preset bench -B "$build" >/dev/null
fi
cmake --build "$build" --target tarvik_bench_trace tarvik_bench_core >/dev/null

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
# Pinned to one CPU: the figures are for one core.
taskset -c 1 "$build/tests/bench/tarvik_bench_trace" --entries "$entries"
echo
taskset -c 1 "$build/tests/bench/tarvik_bench_core" --benchmark_min_time=0.5 \
  --benchmark_filter='Scanner|Model|FanOut' | sed -n '/^summary/,$p'
