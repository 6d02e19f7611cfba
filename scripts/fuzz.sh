#!/usr/bin/env bash
# Runs every libFuzzer target of the fuzz build and prints, per target, the
# executions made and the findings (crash, leak, timeout, out-of-memory inputs).
#
#   scripts/fuzz.sh --bounded            every target for 45 s (CI)
#   scripts/fuzz.sh                      every target for 30 min
#   scripts/fuzz.sh --time 120 fuzz_hex  one target for 2 min
#   scripts/fuzz.sh --build DIR          a fuzz build other than build/fuzz
#
# The committed seeds (tests/fuzz/corpus/<target>/) are copied into a working
# corpus under the build folder, so a run never writes into the source tree.
# Every input libFuzzer reports is left in <build>/fuzz-findings/<target>/; keep
# it as a seed once the fault is fixed. Exits non-zero when any target found
# something or could not run.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

seconds=1800
build="$root/build/fuzz"
parallel=$(nproc)
targets=()
while (($#)); do
  case $1 in
    --bounded) seconds=45 ;;
    --time)
      seconds=$2
      shift
      ;;
    --build)
      build=$(cd "$2" && pwd)
      shift
      ;;
    --jobs)
      parallel=$2
      shift
      ;;
    -h | --help)
      sed -n '2,14p' "$0"
      exit 0
      ;;
    -*)
      echo "fuzz.sh: unknown option $1" >&2
      exit 2
      ;;
    *) targets+=("$1") ;;
  esac
  shift
done

list="$build/tests/fuzz/fuzz-targets.txt"
if ((${#targets[@]} == 0)); then
  if [[ ! -f $list ]]; then
    echo "fuzz.sh: no fuzz build in $build (cmake --preset fuzz && cmake --build --preset fuzz)" >&2
    exit 2
  fi
  mapfile -t targets < <(grep -v "^$" "$list")
fi
if ((${#targets[@]} == 0)); then
  echo "fuzz.sh: the fuzz build has no targets" >&2
  exit 2
fi

work="$build/fuzz-work"
findings="$build/fuzz-findings"
mkdir -p "$work" "$findings"

# One target: fresh working corpus from the seeds, one bounded run, its log kept.
run_one() {
  local t=$1
  local exe="$build/tests/fuzz/$t"
  local corpus="$work/$t" seeds="$root/tests/fuzz/corpus/$t" out="$findings/$t"
  local log="$work/$t.log"
  mkdir -p "$corpus" "$out"
  touch "$work/$t.start"
  [[ -d $seeds ]] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null
  local opts=()
  [[ -f "$root/tests/fuzz/$t.options" ]] && mapfile -t opts < <(grep -v '^#' "$root/tests/fuzz/$t.options")
  if [[ ! -x $exe ]]; then
    echo "missing executable $exe" >"$log"
    echo 99 >"$work/$t.rc"
    return
  fi
  "$exe" "${opts[@]}" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$out/" "$corpus" >"$log" 2>&1
  echo $? >"$work/$t.rc"
}

echo "fuzzing ${#targets[@]} targets for $seconds s each, up to $parallel at once"
running=0
for t in "${targets[@]}"; do
  rm -f "$work/$t.rc"
  run_one "$t" &
  running=$((running + 1))
  if ((running >= parallel)); then
    wait -n
    running=$((running - 1))
  fi
done
wait

status=0
printf '%-22s %14s %10s %9s\n' target executions exec/s findings
for t in "${targets[@]}"; do
  log="$work/$t.log"
  rc=$(cat "$work/$t.rc" 2>/dev/null || echo 99)
  execs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$' | tail -n 1)
  rate=$(grep -Eo 'stat::average_exec_per_sec: *[0-9]+' "$log" | grep -Eo '[0-9]+$' | tail -n 1)
  found=$(find "$findings/$t" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) -newer "$work/$t.start" 2>/dev/null | wc -l)
  # A run that ended with an error but left no input is a finding too (for
  # example an abort during start-up).
  if [[ $rc != 0 ]] && ((found == 0)); then found=1; fi
  printf '%-22s %14s %10s %9s\n' "$t" "${execs:-?}" "${rate:-?}" "$found"
  if [[ $rc != 0 ]] || ((found > 0)); then
    status=1
    echo "--- $t exited with $rc; inputs in $findings/$t; last lines of $log:"
    tail -n 40 "$log"
  fi
done
exit $status
