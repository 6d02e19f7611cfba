#!/usr/bin/env bash
# The soak: ten minutes of the program's logic on the simulator at the bus
# ceiling (21,277 reports/s), the adapter pulled out every 30 s, buttons
# pressed throughout. Passes when resident memory grows by at most 1 MiB, every
# report is accounted for and nothing is left behind after the close.
#
#   scripts/soak.sh                 the full run (about 10 min)
#   scripts/soak.sh --bounded       60 s, unplug every 10 s
#   scripts/soak.sh -- --seconds 120 --rate 9009 --length 8   options of tarvik_soak
#
# Builds tarvik_soak in build/soak (Release with debug information) first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/soak"

args=()
while (($#)); do
  case $1 in
    --bounded) args+=(--seconds 60 --unplug-every 10) ;;
    --)
      shift
      args+=("$@")
      break
      ;;
    -h | --help)
      sed -n '2,11p' "$0"
      exit 0
      ;;
    *)
      echo "soak.sh: unknown option $1" >&2
      exit 2
      ;;
  esac
  shift
done

if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ \
    -DTARVIK_BUILD_TESTS=ON -DTARVIK_BUILD_QT=OFF >/dev/null
fi
cmake --build "$build" --target tarvik_soak >/dev/null
exec "$build/tests/fault/tarvik_soak" "${args[@]}"
