#!/usr/bin/env bash
# Selecting and copying a full trace in both trace windows: a store of
# 1,000,000 records, Ctrl+A, Shift+End, Home and Copy in the Windows list
# (tarvik's window code in-process under Wine), Ctrl+A and Copy in the Linux
# one (offscreen). Each step is timed on its own; to compare two builds, give
# each its own --build/--mingw and run them in turn.
#
#   scripts/bench-copy.sh                  build what it needs, run both
#   scripts/bench-copy.sh --rows N --runs R
#   scripts/bench-copy.sh --build DIR --mingw DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
mingw="$root/build/bench-mingw"
rows=1000000
runs=2
while (($#)); do
  case $1 in
    --rows)
      rows=$2
      shift
      ;;
    --runs)
      runs=$2
      shift
      ;;
    --build)
      build=$(realpath -m "$2")
      shift
      ;;
    --mingw)
      mingw=$(realpath -m "$2")
      shift
      ;;
    -h | --help)
      sed -n '2,10p' "$0"
      exit 0
      ;;
    *)
      echo "bench-copy.sh: unknown option $1" >&2
      exit 2
      ;;
  esac
  shift
done

if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake --preset bench -B "$build" >/dev/null
fi
cmake --build "$build" --target tarvik_bench_copy_qt >/dev/null
if [[ ! -f $mingw/CMakeCache.txt ]]; then
  cmake --preset mingw -B "$mingw" -DTARVIK_BUILD_TESTS=OFF -DTARVIK_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$mingw" --target tarvik_bench_copy >/dev/null

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "== Linux trace window (offscreen)"
"$build/tests/bench/tarvik_bench_copy_qt" "$rows" "$runs" 2>/dev/null
echo "== Windows trace window (Wine $(wine --version 2>/dev/null | head -n 1))"
runner="$root/tests/win32/wine-run.sh"
state="$mingw/bench-wine"
"$runner" "$state" --setup >/dev/null
trap '"$runner" "$state" --cleanup >/dev/null 2>&1 || true' EXIT
"$runner" "$state" "$mingw/tests/bench/bench_copy.exe" "$rows" "$runs"
