#!/usr/bin/env bash
# Takes docs/screenshots/qt-message-editor.png: the Linux program under Xvfb
# with openbox, on the simulated adapter with -Trace -Database docs/demo.dbc,
# the message editor opened from the trace window's Trace menu (Alt+T, M) and
# a transmit list loaded into it through its Load List... file dialog.
#
#   bash scripts/screenshot-qt-editor.sh [build folder]      (default: build/linux)
#
# Needs Xvfb, openbox, xdotool, x11-utils and ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# shellcheck source=scripts/screenshot-lib.sh
. scripts/screenshot-lib.sh
build=${1:-build/linux}
[[ $build == /* ]] || build=$root/$build
program=$build/platform/qt/tarvik
out=$root/docs/screenshots/qt-message-editor.png
[[ -x $program ]] || {
  echo "no program at $program (build the target tarvik first)" >&2
  exit 1
}

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

start_display
sleep 1

cat >"$work/demo-list.txt" <<'LIST'
Tarvik transmit list 1
message Engine
slot 1
periodic 100
signal EngineSpeed 1500
signal CoolantTemperature 90
signal Throttle 25
message Body
slot 2
once 0
signal DriverDoor Open
signal Lights Dipped
message WheelSpeeds
slot 3
periodic 50
signal FrontLeft 88.5
signal FrontRight 88.5
LIST

printf '[Global]\nLeft=24\nTop=24\n' >"$work/Tarvik.ini"
(cd "$work" && exec "$program" -Simulate -Trace -Database "$root/docs/demo.dbc") &
app=$!
pids+=("$app")
xdotool search --sync --name 'Tarvik - Device Present' >/dev/null
trace=$(xdotool search --sync --all --pid "$app" --name '^Tarvik - Trace$' | head -n 1)
xdotool windowactivate --sync "$trace"
sleep 0.5
xdotool key --delay 300 alt+t m
editor=$(xdotool search --sync --all --pid "$app" --name '^Tarvik - Message Editor$' | head -n 1)
xdotool windowmove --sync "$editor" 40 40
xdotool windowactivate --sync "$editor"
sleep 0.5
# Load List..., then the file's name in the dialog's name field.
xdotool key --delay 200 alt+o
sleep 1
xdotool type --delay 20 "$work/demo-list.txt"
xdotool key Return
sleep 1

shoot "$editor" "$out" 12

window=$(xdotool search --all --pid "$app" --name '^Tarvik - Device Present$' | head -n 1)
close_and_wait "$window" "$app" "the program"
echo "closed with exit code 0"
