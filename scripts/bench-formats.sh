#!/usr/bin/env bash
# Trace-file writers: Tarvik's candump and .asc writers (lines per second on
# one core) side by side with python-can 4.1's CanutilsLogWriter and ASCWriter
# on the same frames, the ratio of the two, and the recorder fed at the bus's
# ceiling (21,277 frames/s) with what reached the file.
#
#   scripts/bench-formats.sh                   5,000,000 frames for Tarvik, 200,000 for python-can
#   scripts/bench-formats.sh --frames N        frames for Tarvik
#   scripts/bench-formats.sh --python-frames N frames for python-can
#   scripts/bench-formats.sh --build DIR       a bench build other than build/bench
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
frames=5000000
pyframes=200000
while (($#)); do
  case $1 in
    --frames) frames=$2; shift ;;
    --python-frames) pyframes=$2; shift ;;
    --build) build=$(realpath -m "$2"); shift ;;
    -h | --help) sed -n '2,11p' "$0"; exit 0 ;;
    *) echo "bench-formats.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

if ! /usr/bin/python3 -c 'import can' 2>/dev/null; then
  echo "bench-formats.sh: /usr/bin/python3 cannot import python-can (python3-can)" >&2
  exit 1
fi
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake --preset bench -B "$build" >/dev/null
fi
cmake --build "$build" --target tarvik_bench_formats >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "python-can $(/usr/bin/python3 -c 'import can; print(can.__version__)')"
# Pinned to one CPU: the figures are for one core. Both write to /dev/null.
ours=$(taskset -c 1 "$build/tests/bench/tarvik_bench_formats" --frames "$frames" --record "$work/ceiling.log" --seconds 5)
theirs=$(taskset -c 1 /usr/bin/python3 "$root/tests/bench/bench_formats_python.py" "$pyframes" /dev/null)
echo "$ours"
echo "$theirs"
rate() { grep "$1" <<<"$2" | grep -Eo '[0-9]+ lines/s' | grep -Eo '^[0-9]+'; }
awk -v a="$(rate 'candump writer' "$ours")" -v b="$(rate CanutilsLogWriter "$theirs")" \
  'BEGIN { printf "candump lines: Tarvik / python-can = %.0f x\n", a / b }'
awk -v a="$(rate 'asc writer' "$ours")" -v b="$(rate ASCWriter "$theirs")" \
  'BEGIN { printf "asc lines:     Tarvik / python-can = %.0f x\n", a / b }'
