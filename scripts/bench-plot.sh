#!/usr/bin/env bash
# The signal plot at 1,000,000 points redrawn at 1,600 pixels wide: the
# model alone, the Qt painter into a QImage (offscreen) and the GDI painter
# into a memory DC under Wine, each beside the naive reduction that looks at
# every point, interleaved in each program; the whole series shown and a
# tenth of it. The Windows run also times the PNG export and can keep the
# picture.
#
#   scripts/bench-plot.sh                          build what it needs, run both
#   scripts/bench-plot.sh --points N --rounds R
#   scripts/bench-plot.sh --png FILE               the Windows picture, to look at
#   scripts/bench-plot.sh --build DIR --mingw DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
mingw="$root/build/bench-mingw"
points=1000000
rounds=30
png=""
while (($#)); do
  case $1 in
    --points)
      points=$2
      shift
      ;;
    --rounds)
      rounds=$2
      shift
      ;;
    --png)
      png=$(realpath -m "$2")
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
      sed -n '2,12p' "$0"
      exit 0
      ;;
    *)
      echo "bench-plot.sh: unknown option $1" >&2
      exit 2
      ;;
  esac
  shift
done

if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake --preset bench -B "$build" >/dev/null
fi
cmake --build "$build" -j3 --target tarvik_bench_plot >/dev/null
if [[ ! -f $mingw/CMakeCache.txt ]]; then
  cmake --preset mingw -B "$mingw" -DTARVIK_BUILD_TESTS=OFF -DTARVIK_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$mingw" -j3 --target tarvik_bench_plot_gdi >/dev/null

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "== Linux: the model and the Qt painter (offscreen)"
"$build/tests/bench/tarvik_bench_plot" "$points" "$rounds" 2>/dev/null
echo "== Windows: the model and the GDI painter (Wine $(wine --version 2>/dev/null | head -n 1))"
runner="$root/tests/win32/wine-run.sh"
state="$mingw/bench-wine"
"$runner" "$state" --setup >/dev/null
trap '"$runner" "$state" --cleanup >/dev/null 2>&1 || true' EXIT
args=("$points" "$rounds")
if [[ -n $png ]]; then
  args+=("$(winepath -w "$png" 2>/dev/null || echo "$png")")
fi
"$runner" "$state" "$mingw/tests/bench/bench_plot_gdi.exe" "${args[@]}"
