#!/usr/bin/env bash
# tarvik-cli serve's server at the bus ceiling on the loopback address: 1 and
# 8 clients in turn, interleaved; frames missing, the server's CPU, and each
# frame's delay from the adapter to a client.
#
#   scripts/bench-serve.sh                 10 s a run, 3 rounds
#   scripts/bench-serve.sh --seconds S --rounds N
#   scripts/bench-serve.sh --build DIR     a bench build other than build/bench
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
args=()
while (($#)); do
  case $1 in
    --seconds | --rounds)
      args+=("$1" "$2")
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
      echo "bench-serve.sh: unknown option $1" >&2
      exit 2
      ;;
  esac
  shift
done
cmake --build "$build" --target tarvik_bench_serve >/dev/null
echo "machine: $(nproc) cores, $(uname -sr)"
"$build/tests/bench/tarvik_bench_serve" "${args[@]}"
