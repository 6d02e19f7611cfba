#!/usr/bin/env bash
# Trace-file writers and readers: Tarvik's candump (.log) and .asc writers and
# readers side by side with python-can 4.1's CanutilsLogWriter, ASCWriter,
# CanutilsLogReader and ASCReader, interleaved (Tarvik, python-can, Tarvik,
# python-can ... one process each) on the same CPU with the same interpreter,
# then min / median / max of each side, peak memory, and the ratio; then the
# recorder fed at the bus's ceiling (21,277 frames/s) with what reached the file.
#
#   scripts/bench-formats.sh                   5 rounds; 2,000,000 frames for Tarvik, 200,000 for python-can
#   scripts/bench-formats.sh --rounds N        rounds of the interleaving
#   scripts/bench-formats.sh --frames N        frames for Tarvik
#   scripts/bench-formats.sh --python-frames N frames for python-can
#   scripts/bench-formats.sh --cpu N           the CPU both sides are pinned to (default 1)
#   scripts/bench-formats.sh --build DIR       a bench build other than build/bench
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
frames=2000000
pyframes=200000
rounds=5
cpu=1
while (($#)); do
  case $1 in
    --frames) frames=$2; shift ;;
    --python-frames) pyframes=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    --cpu) cpu=$2; shift ;;
    --build) build=$(realpath -m "$2"); shift ;;
    -h | --help) sed -n '2,14p' "$0"; exit 0 ;;
    *) echo "bench-formats.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

python=/usr/bin/python3
if ! "$python" -c 'import can' 2>/dev/null; then
  echo "bench-formats.sh: $python cannot import python-can (python3-can)" >&2
  exit 1
fi
if [[ ! -x /usr/bin/time ]]; then
  echo "bench-formats.sh: needs /usr/bin/time (package time) for the peak memory" >&2
  exit 1
fi
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake --preset bench -B "$build" >/dev/null
fi
cmake --build "$build" --target tarvik_bench_formats >/dev/null
ours_bin="$build/tests/bench/tarvik_bench_formats"
theirs_py="$root/tests/bench/bench_formats_python.py"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "python-can $("$python" -c 'import can; print(can.__version__)') on $("$python" --version), both sides on CPU $cpu"
echo "Tarvik: $frames frames, python-can: $pyframes frames, $rounds rounds, interleaved"

# The readers' input, written once by Tarvik's writers: the same frames for
# both sides, each side its own count.
for f in log asc; do
  taskset -c "$cpu" "$ours_bin" --only "$f-writer" --frames "$frames" --out "$work/ours.$f" >/dev/null
  taskset -c "$cpu" "$ours_bin" --only "$f-writer" --frames "$pyframes" --out "$work/theirs.$f" >/dev/null
done

# run SIDE WHAT: one measurement, pinned, appending "RATE PEAK_KIB" to its list.
run() {
  local side=$1 what=$2 line rate peak
  local -a cmd
  if [[ $side == ours ]]; then
    case $what in
      *-writer) cmd=("$ours_bin" --only "$what" --frames "$frames" --out /dev/null) ;;
      *-reader) cmd=("$ours_bin" --only "$what" --in "$work/ours.${what%-reader}") ;;
    esac
  else
    case $what in
      *-writer) cmd=("$python" "$theirs_py" "$what" "$pyframes" /dev/null) ;;
      *-reader) cmd=("$python" "$theirs_py" "$what" "$work/theirs.${what%-reader}") ;;
    esac
  fi
  line=$(/usr/bin/time -f '%M' -o "$work/peak" taskset -c "$cpu" "${cmd[@]}")
  rate=$(grep -Eo '[0-9]+ lines/s' <<<"$line" | grep -Eo '^[0-9]+')
  peak=$(tail -n 1 "$work/peak")
  echo "$rate $peak" >>"$work/$side.$what"
}

whats=(log-writer asc-writer log-reader asc-reader)
for ((r = 1; r <= rounds; r++)); do
  for what in "${whats[@]}"; do
    run ours "$what"
    run theirs "$what"
  done
  echo "round $r of $rounds done" >&2
done

# stats FILE: "min median max peak_median" of the rates (and the peaks' median).
stats() {
  local rates peaks n
  rates=$(cut -d' ' -f1 "$1" | sort -n)
  peaks=$(cut -d' ' -f2 "$1" | sort -n)
  n=$(wc -l <"$1")
  echo "$(head -n 1 <<<"$rates") $(sed -n "$(((n + 1) / 2))p" <<<"$rates") $(tail -n 1 <<<"$rates") $(sed -n "$(((n + 1) / 2))p" <<<"$peaks")"
}

printf '\n| %-10s | %-10s | %12s | %12s | %12s | %9s |\n' what side "min lines/s" "median" "max" "peak MiB"
printf '|%s|\n' "------------|------------|--------------|--------------|--------------|-----------"
for what in "${whats[@]}"; do
  read -r omin omed omax opeak < <(stats "$work/ours.$what")
  read -r tmin tmed tmax tpeak < <(stats "$work/theirs.$what")
  awk -v w="$what" -v a="$omin" -v b="$omed" -v c="$omax" -v p="$opeak" \
    'BEGIN { printf "| %-10s | %-10s | %12d | %12d | %12d | %9.1f |\n", w, "Tarvik", a, b, c, p / 1024 }'
  awk -v w="$what" -v a="$tmin" -v b="$tmed" -v c="$tmax" -v p="$tpeak" \
    'BEGIN { printf "| %-10s | %-10s | %12d | %12d | %12d | %9.1f |\n", w, "python-can", a, b, c, p / 1024 }'
  awk -v w="$what" -v a="$omed" -v b="$tmed" -v lo="$omin" -v hi="$omax" -v tlo="$tmin" -v thi="$tmax" \
    'BEGIN { printf "%s: Tarvik / python-can = %.1f x at the medians (%.1f to %.1f x, min against max)\n", w, a / b, lo / thi, hi / tlo }' >>"$work/ratios"
done
echo
cat "$work/ratios"
echo
taskset -c "$cpu" "$ours_bin" --record "$work/ceiling.log" --seconds 5
