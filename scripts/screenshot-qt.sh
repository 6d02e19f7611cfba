#!/usr/bin/env bash
# Takes docs/screenshots/qt.png: the Linux window under Xvfb with openbox (so
# the frame and the title show), on the simulated adapter, after Init and a
# Transmit with "Show Transmited Frame" checked; then docs/screenshots/qt-trace.png:
# the trace window opened from the Trace menu, after a few seconds of the demo
# bus's traffic. Then closes the main window the way a user does and checks
# that the settings file was written. Then docs/screenshots/qt-decoded.png:
# a second run with -Trace -Database docs/demo.dbc, its rows decoded. Last,
# docs/screenshots/qt-signals.png: a third such run in the by-identifier view,
# a row picked and its signals in the panel under the identifiers.
#
#   bash scripts/screenshot-qt.sh [build folder]      (default: build/linux)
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
out=$root/docs/screenshots/qt.png
trace_out=$root/docs/screenshots/qt-trace.png
decoded_out=$root/docs/screenshots/qt-decoded.png
signals_out=$root/docs/screenshots/qt-signals.png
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

# The window a little away from the corner, so the whole frame is on the picture.
printf '[Global]\nLeft=24\nTop=24\n' >"$work/Tarvik.ini"
(cd "$work" && exec "$program" -Simulate) &
app=$!
pids+=("$app")

window=$(xdotool search --sync --name 'Tarvik - Device Present' | head -n 1)
xdotool windowactivate --sync "$window"
# Keyboard order from Transmit: Abort, Init ... back: Abort, Transmit, Show Transmited Frame.
xdotool key --window "$window" --delay 100 Tab Tab space
sleep 0.5
xdotool key --window "$window" --delay 100 shift+Tab shift+Tab shift+Tab space Tab space
sleep 1.5

shoot "$window" "$out" 12

# Trace > Show Trace Window, from the keyboard; the demo bus keeps sending.
xdotool windowactivate --sync "$window"
xdotool key --delay 150 alt+t s
trace=$(xdotool search --sync --all --pid "$app" --name '^Tarvik - Trace$' | head -n 1)
xdotool windowmove --sync "$trace" 600 24
sleep 8
shoot "$trace" "$trace_out" 12

# Closing as a user does writes the settings and ends the program with 0.
# The key goes through the window manager to the active window: sent to the
# main window's id it reached the trace window, which stays in front.
close_and_wait "$window" "$app" "the program"
grep -q '^Speed=5' "$work/Tarvik.ini" || {
  echo "settings were not written" >&2
  exit 1
}
echo "closed with exit code 0; settings written"

# Decoded with the demo bus's database from the start; Init starts the traffic.
rm -f "$work/Tarvik.ini"
printf '[Global]\nLeft=24\nTop=24\n' >"$work/Tarvik.ini"
(cd "$work" && exec "$program" -Simulate -Trace -Database "$root/docs/demo.dbc") &
app=$!
pids+=("$app")
window=$(xdotool search --sync --name 'Tarvik - Device Present' | head -n 1)
trace=$(xdotool search --sync --all --pid "$app" --name '^Tarvik - Trace$' | head -n 1)
xdotool windowactivate --sync "$window"
xdotool key --window "$window" --delay 100 Tab Tab space
xdotool windowmove --sync "$trace" 24 24
xdotool windowsize --sync "$trace" 1500 640
xdotool windowactivate --sync "$trace"
sleep 6
shoot "$trace" "$decoded_out" 12
close_and_wait "$window" "$app" "the decoded run"
grep -q '^Database=' "$work/Tarvik.ini" || {
  echo "the database was not remembered" >&2
  exit 1
}
echo "decoded run closed with exit code 0; database remembered"

# The by-identifier view from the start; a click on its second row (the
# wheel speeds) shows that message's signals in the panel.
printf '[Global]\nLeft=24\nTop=24\n[Trace]\nViewMode=1\n' >"$work/Tarvik.ini"
(cd "$work" && exec "$program" -Simulate -Trace -Database "$root/docs/demo.dbc") &
app=$!
pids+=("$app")
window=$(xdotool search --sync --name 'Tarvik - Device Present' | head -n 1)
trace=$(xdotool search --sync --all --pid "$app" --name '^Tarvik - Trace$' | head -n 1)
xdotool windowactivate --sync "$window"
xdotool key --window "$window" --delay 100 Tab Tab space
xdotool windowmove --sync "$trace" 24 24
xdotool windowsize --sync "$trace" 1100 640
xdotool windowactivate --sync "$trace"
sleep 3
eval "$(xdotool getwindowgeometry --shell "$trace")"
xdotool mousemove $((X + 60)) $((Y + 100)) click 1
sleep 4
shoot "$trace" "$signals_out" 12
close_and_wait "$window" "$app" "the signals run"
echo "signals run closed with exit code 0"
