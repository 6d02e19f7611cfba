# shellcheck shell=bash
# Sourced by the screenshot scripts: a display of their own and a window's
# picture with its frame. The caller has set `work` (a folder of its own) and
# `pids` (the processes its cleanup ends); these add to `pids`.
# shellcheck disable=SC2154

# Xvfb on a display the server numbers, with openbox on it so that frames and
# titles show; DISPLAY names it from then on.
start_display() {
  rm -f "$work/display"
  Xvfb -displayfd 7 -screen 0 1600x900x24 -nolisten tcp 7>"$work/display" </dev/null >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    [[ -s $work/display ]] && break
    sleep 0.1
  done
  DISPLAY=":$(head -n 1 "$work/display")"
  export DISPLAY
  openbox </dev/null >/dev/null 2>&1 &
  pids+=($!)
}

# shoot ID FILE [MARGIN]: the window ID with its frame, from the client's place
# and the frame extents, and MARGIN pixels around it (none unless given).
shoot() {
  local id=$1 file=$2 margin=${3:-0} info X Y WIDTH HEIGHT extents left right top bottom
  info=$(xwininfo -id "$id")
  X=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
  Y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
  WIDTH=$(awk '/Width:/ {print $2}' <<<"$info")
  HEIGHT=$(awk '/Height:/ {print $2}' <<<"$info")
  extents=$(xprop -id "$id" _NET_FRAME_EXTENTS | sed -E 's/.*= //; s/,//g')
  read -r left right top bottom <<<"${extents:-0 0 0 0}"
  local crop_x=$((X - left - margin)) crop_y=$((Y - top - margin))
  local crop_w=$((WIDTH + left + right + 2 * margin)) crop_h=$((HEIGHT + top + bottom + 2 * margin))
  ((crop_x < 0)) && crop_x=0
  ((crop_y < 0)) && crop_y=0
  mkdir -p "$(dirname "$file")"
  import -window root -crop "${crop_w}x${crop_h}+${crop_x}+${crop_y}" +repage "$file"
  echo "${shot_name:+$shot_name: }wrote $file (${crop_w}x${crop_h})"
}

# close_and_wait WINDOW PID WHAT: Alt+F4 to the program's main window, as a
# user closes it, and its exit code 0; else "WHAT ended with N" and exit 1.
# The key goes through the window manager to the active window.
close_and_wait() {
  local status=0
  xdotool windowactivate --sync "$1"
  xdotool key alt+F4
  wait "$2" || status=$?
  ((status == 0)) || {
    echo "$3 ended with $status" >&2
    exit 1
  }
}
