#!/usr/bin/env bash
# Trace-file writers and readers: Tarvik's candump (.log), .asc and BLF writers
# and readers side by side with python-can 4.1's CanutilsLogWriter, ASCWriter,
# BLFWriter, CanutilsLogReader, ASCReader and BLFReader, interleaved (Tarvik,
# python-can, Tarvik, python-can ... one process each) on the same CPU with the
# same interpreter, then min / median / max of each side, peak memory, and the
# ratio; then the recorder fed at the bus's ceiling (21,277 frames/s) with what
# reached the file, and tarvik-cli convert of a large .log to .blf with its
# peak memory beside that of a tenth of it.
#
# Tarvik's BLF writer and reader compress and inflate on three threads of
# their own: they run on four CPUs (the pinned one and the three after it, or
# --blf-cpus LIST), and on the pinned CPU alone too (blf-writer-1cpu,
# blf-reader-1cpu). Every other run is on the pinned CPU.
#
#   scripts/bench-formats.sh                   5 rounds; 2,000,000 frames for Tarvik, 200,000 for python-can
#   scripts/bench-formats.sh --rounds N        rounds of the interleaving
#   scripts/bench-formats.sh --frames N        frames for Tarvik
#   scripts/bench-formats.sh --python-frames N frames for python-can
#   scripts/bench-formats.sh --cpu N           the CPU both sides are pinned to (default 1)
#   scripts/bench-formats.sh --convert-frames N  frames of the converted .log (default 10,000,000)
#   scripts/bench-formats.sh --blf-cpus LIST   the CPUs of Tarvik's BLF runs and convert (taskset list)
#   scripts/bench-formats.sh --build DIR       a bench build other than build/bench
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
frames=2000000
pyframes=200000
rounds=5
cpu=1
convert_frames=10000000
blf_cpus=""
while (($#)); do
  case $1 in
    --blf-cpus)
      blf_cpus=$2
      shift
      ;;
    --convert-frames)
      convert_frames=$2
      shift
      ;;
    --frames)
      frames=$2
      shift
      ;;
    --python-frames)
      pyframes=$2
      shift
      ;;
    --rounds)
      rounds=$2
      shift
      ;;
    --cpu)
      cpu=$2
      shift
      ;;
    --build)
      build=$(realpath -m "$2")
      shift
      ;;
    -h | --help)
      sed -n '2,22p' "$0"
      exit 0
      ;;
    *)
      echo "bench-formats.sh: unknown option $1" >&2
      exit 2
      ;;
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
cmake --build "$build" --target tarvik_bench_formats tarvik-cli >/dev/null
cli_bin="$build/cli/tarvik-cli"
cpus3=${blf_cpus:-$cpu-$((cpu + 3))}
ours_bin="$build/tests/bench/tarvik_bench_formats"
theirs_py="$root/tests/bench/bench_formats_python.py"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "python-can $("$python" -c 'import can; print(can.__version__)') on $("$python" --version), both sides on CPU $cpu (Tarvik's BLF runs and convert on CPUs $cpus3)"
echo "Tarvik: $frames frames, python-can: $pyframes frames, $rounds rounds, interleaved"

# The readers' input, written once by Tarvik's writers: the same frames for
# both sides, each side its own count.
for f in log asc blf; do
  taskset -c "$cpu" "$ours_bin" --only "$f-writer" --frames "$frames" --out "$work/ours.$f" >/dev/null
  taskset -c "$cpu" "$ours_bin" --only "$f-writer" --frames "$pyframes" --out "$work/theirs.$f" >/dev/null
done

# run SIDE WHAT: one measurement, pinned, appending "RATE PEAK_KIB" to its list.
run() {
  local side=$1 what=$2 line rate peak
  local -a cmd
  if [[ $side == ours ]]; then
    case $what in
      blf-writer-1cpu) cmd=("$ours_bin" --only blf-writer --frames "$frames" --out /dev/null) ;;
      blf-reader-1cpu) cmd=("$ours_bin" --only blf-reader --in "$work/ours.blf") ;;
      *-writer) cmd=("$ours_bin" --only "$what" --frames "$frames" --out /dev/null) ;;
      *-reader) cmd=("$ours_bin" --only "$what" --in "$work/ours.${what%-reader}") ;;
    esac
  else
    case $what in
      blf-writer-1cpu) cmd=("$python" "$theirs_py" blf-writer "$pyframes" /dev/null) ;;
      blf-reader-1cpu) cmd=("$python" "$theirs_py" blf-reader "$work/theirs.blf") ;;
      *-writer) cmd=("$python" "$theirs_py" "$what" "$pyframes" /dev/null) ;;
      *-reader) cmd=("$python" "$theirs_py" "$what" "$work/theirs.${what%-reader}") ;;
    esac
  fi
  local cpus=$cpu
  if [[ $side == ours && ($what == blf-writer || $what == blf-reader) ]]; then
    cpus=$cpus3
  fi
  line=$(/usr/bin/time -f '%M' -o "$work/peak" taskset -c "$cpus" "${cmd[@]}")
  rate=$(grep -Eo '[0-9]+ lines/s' <<<"$line" | grep -Eo '^[0-9]+')
  peak=$(tail -n 1 "$work/peak")
  echo "$rate $peak" >>"$work/$side.$what"
}

whats=(log-writer asc-writer blf-writer blf-writer-1cpu log-reader asc-reader blf-reader
  blf-reader-1cpu)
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

printf '\n| %-15s | %-10s | %12s | %12s | %12s | %9s |\n' what side "min lines/s" "median" "max" "peak MiB"
printf '|%s|\n' "-----------------|------------|--------------|--------------|--------------|-----------"
for what in "${whats[@]}"; do
  read -r omin omed omax opeak < <(stats "$work/ours.$what")
  read -r tmin tmed tmax tpeak < <(stats "$work/theirs.$what")
  awk -v w="$what" -v a="$omin" -v b="$omed" -v c="$omax" -v p="$opeak" \
    'BEGIN { printf "| %-15s | %-10s | %12d | %12d | %12d | %9.1f |\n", w, "Tarvik", a, b, c, p / 1024 }'
  awk -v w="$what" -v a="$tmin" -v b="$tmed" -v c="$tmax" -v p="$tpeak" \
    'BEGIN { printf "| %-15s | %-10s | %12d | %12d | %12d | %9.1f |\n", w, "python-can", a, b, c, p / 1024 }'
  awk -v w="$what" -v a="$omed" -v b="$tmed" -v lo="$omin" -v hi="$omax" -v tlo="$tmin" -v thi="$tmax" \
    'BEGIN { printf "%s: Tarvik / python-can = %.1f x at the medians (%.1f to %.1f x, min against max)\n", w, a / b, lo / thi, hi / tlo }' >>"$work/ratios"
done
echo
cat "$work/ratios"
echo
taskset -c "$cpu" "$ours_bin" --record "$work/ceiling.log" --seconds 5

# convert N: tarvik-cli convert of an N-frame .log to .blf, pinned like the
# BLF writer: "frames seconds peak_KiB in_MB out_MB".
convert() {
  local n=$1
  "$ours_bin" --only log-writer --frames "$n" --out "$work/big.log" >/dev/null
  /usr/bin/time -f '%e %M' -o "$work/convert.time" taskset -c "$cpus3" \
    "$cli_bin" convert "$work/big.log" "$work/big.blf"
  read -r seconds peak <"$work/convert.time"
  echo "$n $seconds $peak $(($(stat -c %s "$work/big.log") / 1000000)) $(($(stat -c %s "$work/big.blf") / 1000000))"
  rm -f "$work/big.log" "$work/big.blf"
}
echo
for n in $((convert_frames / 10)) "$convert_frames"; do
  read -r count seconds peak in out < <(convert "$n")
  awk -v n="$count" -v s="$seconds" -v p="$peak" -v i="$in" -v o="$out" \
    'BEGIN { printf "convert .log -> .blf: %d frames (%d MB -> %d MB) in %.1f s, %.0f frames/s, peak RSS %.1f MiB\n", n, i, o, s, n / s, p / 1024 }'
done
