#!/usr/bin/env bash
# tarvik-cli.exe under Wine with file names a Windows user types: letters of
# the ANSI code page and letters outside it. Records, converts and plays
# them by name, and the files have those names on disk.
#
#   wine-cli-names.sh RUNNER STATE_DIR TARVIK-CLI.exe
set -euo pipefail
runner=$1
state=$2
cli=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

"$runner" "$state" "$cli" record "Grüße-é.log" --simulate -n 5
"$runner" "$state" "$cli" convert "Grüße-é.log" "日本.asc"
"$runner" "$state" "$cli" play "日本.asc" --simulate --fast

frames=$(grep -c ' tarvik0 ' "Grüße-é.log")
if [[ $frames != 5 ]]; then
  echo "Grüße-é.log holds $frames frames, not 5" >&2
  exit 1
fi
grep -q '^End TriggerBlock' "日本.asc"
echo "recorded, converted and played by names outside ASCII"
