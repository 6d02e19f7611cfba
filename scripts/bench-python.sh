#!/usr/bin/env bash
# The python-can interface: recv() throughput of the tarvik interface beside
# python-can's own virtual bus in the same run (and their ratio), and loss at
# the simulated bus's 1 Mbit/s ceiling (0-byte and 8-byte frames, 5 s each).
#
#   scripts/bench-python.sh               50,000 frames waiting per throughput round
#   scripts/bench-python.sh --frames N
#   scripts/bench-python.sh --build DIR   a bench build other than build/bench
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
frames=50000
while (($#)); do
  case $1 in
    --frames)
      frames=$2
      shift
      ;;
    --build)
      build=$(realpath -m "$2")
      shift
      ;;
    -h | --help)
      sed -n '2,8p' "$0"
      exit 0
      ;;
    *)
      echo "bench-python.sh: unknown option $1" >&2
      exit 2
      ;;
  esac
  shift
done

if ! /usr/bin/python3 -c 'import can' 2>/dev/null; then
  echo "bench-python.sh: /usr/bin/python3 cannot import python-can (python3-can)" >&2
  exit 1
fi
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake --preset bench -B "$build" >/dev/null
fi
cmake --build "$build" --target tarvik_capi -j8 >/dev/null
TARVIK_LIBRARY=$(ls "$build"/capi/libtarvik.so.* | head -1) \
PYTHONPATH="$root/bindings/python" PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 "$root/bindings/python/bench_recv.py" "$frames"
