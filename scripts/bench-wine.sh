#!/usr/bin/env bash
# End-to-end figures of the Windows program under Wine (Xvfb when no display
# is set): the sustained report rate with none lost, and the 1 Mbit/s bus
# ceiling with Transmit pressed every 100 ms (loss, CPU, delay to the window,
# working set). tarvik.exe runs with /Simulate and is worked from outside
# through window messages and the simulator's control socket. The scenario
# trace-record (named only) records with -Record and the trace window open
# (--trace-seconds N: the time with it open; full: 600 s).
#
#   scripts/bench-wine.sh [--full] [--mingw DIR] [--scenario rate,ceiling,trace-record]
#                         [--trace-seconds N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mingw="$root/build/bench-mingw"
args=()
while (($#)); do
  case $1 in
    --full) args+=(--full) ;;
    --mingw)
      mingw=$(realpath -m "$2")
      shift
      ;;
    --scenario)
      args+=(--scenario "$2")
      shift
      ;;
    --trace-seconds)
      args+=(--trace-seconds "$2")
      shift
      ;;
    -h | --help)
      sed -n '2,11p' "$0"
      exit 0
      ;;
    *)
      echo "bench-wine.sh: unknown option $1" >&2
      exit 2
      ;;
  esac
  shift
done

if [[ ! -f $mingw/CMakeCache.txt ]]; then
  cmake --preset mingw -B "$mingw" -DTARVIK_BUILD_TESTS=OFF -DTARVIK_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$mingw" --target tarvik tarvik_bench_wine >/dev/null

state="$mingw/bench-wine"
runner="$root/tests/win32/wine-run.sh"
bash "$runner" "$state" --setup >/dev/null
trap 'bash "$runner" "$state" --cleanup >/dev/null 2>&1 || true' EXIT
echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'); $(wine --version 2>/dev/null)"
exe="$mingw/platform/win32/tarvik.exe"
bash "$runner" "$state" "$mingw/tests/bench/tarvik_bench_wine.exe" "Z:${exe//\//\\}" "${args[@]}"
