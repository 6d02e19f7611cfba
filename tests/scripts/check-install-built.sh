#!/usr/bin/env bash
# check-install-built.sh BUILD TARGET: fails when the install rules of the Ninja
# build BUILD take a file of the build tree that building TARGET does not make,
# so that `cmake --build --target TARGET` followed by `cmake --install` or
# `cpack` would stop on a missing file.
set -uo pipefail
build=$(cd "$1" && pwd)
target=$2

mapfile -t made < <(ninja -C "$build" -t commands "$target")
if ((${#made[@]} == 0)); then
  echo "ninja knows no commands for $target in $build"
  exit 1
fi
declare -A by_target=()
for c in "${made[@]}"; do by_target[$c]=1; done

# Every quoted path under the build tree in the install scripts, less the
# scripts they include: the files they install.
mapfile -t installed < <(find "$build" -name cmake_install.cmake -exec cat {} + |
  grep -oE '"[^"]*"' | tr -d '"' | grep -F "$build/" | grep -v -e '\.cmake$' -e '${' | sort -u)

status=0
for f in "${installed[@]}"; do
  rel=${f#"$build"/}
  producer=$(ninja -C "$build" -t commands "$rel" 2>/dev/null | tail -n 1)
  if [[ -z $producer ]]; then
    echo "installed but made by no build rule: $rel"
    status=1
  elif [[ -z ${by_target[$producer]+x} ]]; then
    echo "installed but not made by building $target: $rel"
    status=1
  fi
done
((status == 0)) && echo "all ${#installed[@]} installed files of the build tree are made by building $target"
exit $status
