#!/usr/bin/env bash
# Idle CPU and resident memory of the programs themselves, as a user starts
# them: the Linux program (Qt, offscreen) without a device (the serial backend
# finds no adapter) and with a silent one (-Simulate: the demo adapter before
# Init reports nothing), and with --windows the Windows program under Wine the
# same two ways (no FTD2XX.dll beside it; /Simulate), beside an empty Win32
# window program under the same Wine as the baseline of what Wine itself takes.
#
#   scripts/bench-idle.sh [--seconds N] [--build DIR] [--windows] [--mingw DIR]
#
# CPU: utime + stime of the process (/proc/PID/stat, all its threads, ended
# ones included, in 10 ms ticks) over N seconds after a 3 s settling time, as a
# share of one core, and the busiest threads to the nanosecond (schedstat). Memory at the end: VmRSS, VmHWM (peak) and RssAnon (private anonymous
# memory, the part that is the program's own rather than mapped files).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
mingw="$root/build/bench-mingw"
seconds=10
windows=0
while (($#)); do
  case $1 in
    --seconds)
      seconds=$2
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
    --windows) windows=1 ;;
    -h | --help)
      sed -n '2,16p' "$0"
      exit 0
      ;;
    *)
      echo "bench-idle.sh: unknown option $1" >&2
      exit 2
      ;;
  esac
  shift
done
settle=3
ticks=$(getconf CLK_TCK)

if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake --preset bench -B "$build" >/dev/null
fi
cmake --build "$build" --target tarvik >/dev/null

# status_kib PID FIELD
status_kib() { awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status"; }
# cpu_ticks PID: utime + stime (fields 14 and 15; the name in field 2 has no blanks here)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# thread_ns PID: "tid ns-on-cpu" for every thread alive now (/proc/PID/task/*/schedstat)
thread_ns() {
  local t
  for t in /proc/"$1"/task/*; do
    [[ -r $t/schedstat ]] && echo "$(basename "$t") $(cut -d' ' -f1 "$t/schedstat")"
  done | sort
}

# sample LABEL PID: prints one line of figures for a running process
sample() {
  local label=$1 pid=$2
  sleep "$settle"
  local t0 t1 n0 n1
  t0=$(cpu_ticks "$pid")
  n0=$(thread_ns "$pid")
  sleep "$seconds"
  t1=$(cpu_ticks "$pid")
  n1=$(thread_ns "$pid")
  # Per thread, in nanoseconds, for the threads alive at both ends, the
  # busiest first (the figure in ticks above covers every thread).
  local threads
  threads=$(join <(echo "$n0") <(echo "$n1") |
    awk -v s="$seconds" '{ printf "%.3f\n", ($3 - $2) / s / 1e7 }' | sort -rn | head -4 | paste -sd' ')
  awk -v l="$label" -v d="$((t1 - t0))" -v hz="$ticks" -v s="$seconds" \
    -v rss="$(status_kib "$pid" VmRSS)" -v hwm="$(status_kib "$pid" VmHWM)" \
    -v anon="$(status_kib "$pid" RssAnon)" -v th="$threads" \
    'BEGIN { printf "%-34s CPU %6.3f %% of a core (busiest threads %%: %s)   RSS %6.1f MiB (peak %6.1f, anonymous %6.1f)\n",
             l, 100 * d / hz / s, th, rss / 1024, hwm / 1024, anon / 1024 }'
}

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'); ${seconds} s per figure"

# The Linux program. Its settings file is written on close into the working
# directory, so each run gets a fresh one.
run_linux() {
  local label=$1
  shift
  local dir
  dir=$(mktemp -d)
  # The simulator inside the program, as the figures have always been taken: on
  # the machine's shared bus part of its work would be the bus host's.
  (cd "$dir" && exec env QT_QPA_PLATFORM=offscreen TARVIK_SIM_BUS=private \
    "$build/platform/qt/tarvik" "$@") \
    >"$dir/out.log" 2>&1 &
  local pid=$!
  sample "$label" "$pid"
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
run_linux "linux, no device"
run_linux "linux, silent device (-Simulate)" -Simulate

if ((windows)); then
  if [[ ! -f $mingw/CMakeCache.txt ]]; then
    cmake --preset mingw -B "$mingw" -DTARVIK_BUILD_TESTS=OFF -DTARVIK_BUILD_BENCH=ON >/dev/null
  fi
  cmake --build "$mingw" --target tarvik tarvik_bench_wine_baseline >/dev/null
  state="$mingw/bench-wine"
  runner="$root/tests/win32/wine-run.sh"
  bash "$runner" "$state" --setup >/dev/null
  trap 'bash "$runner" "$state" --cleanup >/dev/null 2>&1 || true' EXIT
  if [[ -z ${DISPLAY:-} ]]; then
    DISPLAY=$(cat "$state/xvfb.display")
  fi
  export WINEPREFIX="$state/prefix" WINEDEBUG=-all DISPLAY

  # run_wine LABEL EXE ARGS...: the Windows process is the Unix process whose
  # name is the program's file name, started after the wine command.
  run_wine() {
    local label=$1 exe=$2
    shift 2
    local dir name pid=""
    dir=$(mktemp -d)
    name=$(basename "$exe")
    cp "$exe" "$dir/"
    (cd "$dir" && exec wine "$dir/$name" "$@") >"$dir/out.log" 2>&1 &
    local launcher=$!
    for _ in $(seq 100); do
      pid=$(pgrep -n -x "$name" || true)
      [[ -n $pid ]] && break
      sleep 0.1
    done
    if [[ -z $pid ]]; then
      echo "$label: $name did not start" >&2
      return
    fi
    sample "$label" "$pid"
    kill -TERM "$pid" 2>/dev/null || true
    wait "$launcher" 2>/dev/null || true
  }
  run_wine "wine, empty Win32 window program" "$mingw/tests/bench/wine_idle.exe"
  run_wine "wine, no device" "$mingw/platform/win32/tarvik.exe"
  run_wine "wine, silent device (/Simulate)" "$mingw/platform/win32/tarvik.exe" /Simulate
fi
