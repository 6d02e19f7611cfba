#!/usr/bin/env bash
# Signals: loading a database of about 800 KB with 3,000 signals, decoding
# frames on one core, Tarvik side by side with Debian's python3-canmatrix on
# the same database and frames (two rounds, interleaved), and
# `tarvik-cli decode --json` of a 1,000,000-frame file.
#
#   scripts/bench-signals.sh                 1,000,000 frames, 20,000 for canmatrix
#   scripts/bench-signals.sh --frames N      frames for Tarvik and tarvik-cli
#   scripts/bench-signals.sh --python-frames N
#   scripts/bench-signals.sh --build DIR     a bench build other than build/bench
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
frames=1000000
pyframes=20000
while (($#)); do
  case $1 in
    --frames)
      frames=$2
      shift
      ;;
    --python-frames)
      pyframes=$2
      shift
      ;;
    --build)
      build=$(realpath -m "$2")
      shift
      ;;
    -h | --help)
      sed -n '2,11p' "$0"
      exit 0
      ;;
    *)
      echo "bench-signals.sh: unknown option $1" >&2
      exit 2
      ;;
  esac
  shift
done

if ! /usr/bin/python3 -c 'import canmatrix' 2>/dev/null; then
  echo "bench-signals.sh: /usr/bin/python3 cannot import canmatrix (python3-canmatrix)" >&2
  exit 1
fi
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake --preset bench -B "$build" >/dev/null
fi
cmake --build "$build" --target tarvik_bench_signals tarvik-cli >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "python3-canmatrix $(dpkg-query -W -f='${Version}' python3-canmatrix 2>/dev/null || echo '?')"
bench="$build/tests/bench/tarvik_bench_signals"
# Pinned to one CPU: the figures are for one core.
for round in 1 2; do
  echo "--- round $round"
  ours=$(taskset -c 1 "$bench" --write-db "$work/db.dbc" --write-frames "$work/frames.log" --frames "$frames")
  theirs=$(taskset -c 1 /usr/bin/python3 "$root/tests/bench/bench_signals_python.py" "$work/db.dbc" \
    "$work/frames.log" "$pyframes" 2>/dev/null)
  echo "$ours"
  echo "$theirs"
  a=$(grep '^decode' <<<"$ours" | grep -Eo 'best [0-9.]+ M' | grep -Eo '[0-9.]+')
  b=$(grep 'canmatrix decode' <<<"$theirs" | grep -Eo '[0-9.]+ M signals' | grep -Eo '^[0-9.]+')
  c=$(grep '^load' <<<"$ours" | grep -Eo 'median [0-9.]+' | grep -Eo '[0-9.]+')
  d=$(grep 'canmatrix.*load' <<<"$theirs" | grep -Eo '[0-9.]+ ms' | grep -Eo '^[0-9.]+')
  awk -v a="$a" -v b="$b" 'BEGIN { printf "decoding: Tarvik / canmatrix = %.0f x\n", a / b }'
  awk -v c="$c" -v d="$d" 'BEGIN { printf "loading:  canmatrix / Tarvik = %.0f x\n", d / c }'
done

echo "--- tarvik-cli decode --json, $frames frames, to /dev/null (best of 3)"
best=""
for _ in 1 2 3; do
  start=$(date +%s.%N)
  taskset -c 1 "$build/cli/tarvik-cli" decode "$work/db.dbc" "$work/frames.log" --json >/dev/null
  end=$(date +%s.%N)
  s=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
  if [[ -z $best ]] || awk -v s="$s" -v b="$best" 'BEGIN { exit !(s < b) }'; then best=$s; fi
done
awk -v n="$frames" -v s="$best" 'BEGIN { printf "%.3f s: %.2f M frames/s\n", s, n / s / 1e6 }'
