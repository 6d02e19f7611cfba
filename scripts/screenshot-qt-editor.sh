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

Xvfb -displayfd 3 -screen 0 1600x900x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do
  [[ -s $work/display ]] && break
  sleep 0.1
done
DISPLAY=:$(cat "$work/display")
export DISPLAY
openbox >/dev/null 2>&1 &
pids+=($!)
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

shoot() {
  local id=$1 file=$2 info X Y WIDTH HEIGHT extents left right top bottom
  info=$(xwininfo -id "$id")
  X=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
  Y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
  WIDTH=$(awk '/Width:/ {print $2}' <<<"$info")
  HEIGHT=$(awk '/Height:/ {print $2}' <<<"$info")
  extents=$(xprop -id "$id" _NET_FRAME_EXTENTS | sed -E 's/.*= //; s/,//g')
  read -r left right top bottom <<<"${extents:-0 0 0 0}"
  local margin=12
  local crop_x=$((X - left - margin)) crop_y=$((Y - top - margin))
  local crop_w=$((WIDTH + left + right + 2 * margin)) crop_h=$((HEIGHT + top + bottom + 2 * margin))
  ((crop_x < 0)) && crop_x=0
  ((crop_y < 0)) && crop_y=0
  mkdir -p "$(dirname "$file")"
  import -window root -crop "${crop_w}x${crop_h}+${crop_x}+${crop_y}" +repage "$file"
  echo "wrote $file (${crop_w}x${crop_h})"
}
shoot "$editor" "$out"

window=$(xdotool search --all --pid "$app" --name '^Tarvik - Device Present$' | head -n 1)
xdotool windowactivate --sync "$window"
xdotool key alt+F4
status=0
wait "$app" || status=$?
((status == 0)) || {
  echo "the program ended with $status" >&2
  exit 1
}
echo "closed with exit code 0"
