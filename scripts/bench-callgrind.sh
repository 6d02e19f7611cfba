#!/usr/bin/env bash
# Instructions per report of each core receive path, counted by callgrind.
# Each path runs at two sizes; the difference in instructions divided by the
# difference in reports leaves out start-up and the stream's construction.
#
#   scripts/bench-callgrind.sh [--build DIR] [--small N] [--large N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
small=20000
large=120000
while (($#)); do
  case $1 in
    --build)
      build=$(realpath -m "$2")
      shift
      ;;
    --small)
      small=$2
      shift
      ;;
    --large)
      large=$2
      shift
      ;;
    -h | --help)
      sed -n '2,6p' "$0"
      exit 0
      ;;
    *)
      echo "bench-callgrind.sh: unknown option $1" >&2
      exit 2
      ;;
  esac
  shift
done
command -v valgrind >/dev/null || {
  echo "bench-callgrind.sh: valgrind is not installed" >&2
  exit 2
}
prog="$build/tests/bench/tarvik_bench_core_count"
[[ -x $prog ]] || cmake --build "$build" --target tarvik_bench_core_count >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Prints the instruction total of one run.
instructions() {
  local out="$work/cg.$1.$2.$3"
  valgrind --tool=callgrind --callgrind-out-file="$out" "$prog" "$1" "$2" "$3" >/dev/null 2>&1 ||
    {
      echo "bench-callgrind.sh: $prog $1 $2 $3 failed" >&2
      exit 1
    }
  awk '/^(summary|totals):/ { print $2; exit }' "$out"
}

echo "instructions per report (callgrind, $small vs $large reports)"
printf '%-10s %5s %14s %10s\n' path data instr/report "x scanner"
for data in 0 8; do
  floor=
  for path in scanner decode model texts direct; do
    a=$(instructions "$path" "$data" "$small")
    b=$(instructions "$path" "$data" "$large")
    per=$(awk -v a="$a" -v b="$b" -v s="$small" -v l="$large" 'BEGIN { printf "%.1f", (b - a) / (l - s) }')
    [[ -z $floor ]] && floor=$per
    ratio=$(awk -v p="$per" -v f="$floor" 'BEGIN { printf "%.2f", p / f }')
    printf '%-10s %5s %14s %10s\n' "$path" "$data" "$per" "$ratio"
  done
done
