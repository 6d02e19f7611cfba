#!/usr/bin/env bash
# Core receive-path benchmark: reports per second and ns per report through
# reassembly, decoding and the display texts (deferred model and literal window),
# 0- and 8-byte reports in 500-byte chunks, beside the minimal scanner floor;
# then instructions per report under callgrind (scripts/bench-callgrind.sh).
#
#   scripts/bench-core.sh                    build the bench preset, run both
#   scripts/bench-core.sh --no-callgrind     timings only
#   scripts/bench-core.sh --build DIR        a bench build other than build/bench
#   scripts/bench-core.sh --min-time S       seconds per benchmark (default 0.5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
callgrind=1
min_time=0.5
while (($#)); do
  case $1 in
    --no-callgrind) callgrind=0 ;;
    --build)
      build=$(realpath -m "$2")
      shift
      ;;
    --min-time)
      min_time=$2
      shift
      ;;
    -h | --help)
      sed -n '2,10p' "$0"
      exit 0
      ;;
    *)
      echo "bench-core.sh: unknown option $1" >&2
      exit 2
      ;;
  esac
  shift
done

if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake --preset bench -B "$build" >/dev/null
fi
cmake --build "$build" --target tarvik_bench_core tarvik_bench_core_count >/dev/null

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
# Pinned to one CPU: the figures are for one core.
taskset -c 1 "$build/tests/bench/tarvik_bench_core" --benchmark_min_time="$min_time"

if ((callgrind)); then
  echo
  bash "$root/scripts/bench-callgrind.sh" --build "$build"
fi
