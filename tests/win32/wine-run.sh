#!/usr/bin/env bash
# Runs a Windows program of the test suite under Wine: in the one Wine prefix
# of this build's test run, on the session's display or, when DISPLAY is unset,
# on an Xvfb started for the run.
#
#   wine-run.sh STATE_DIR --setup            make the prefix, start the display
#   wine-run.sh STATE_DIR --cleanup          stop Wine and the Xvfb of the run
#   wine-run.sh STATE_DIR PROGRAM.exe ARGS   run one program, pass its exit code
#
# Wine's helper processes (wineserver, services, the desktop) outlive the
# program that started them; the program's output therefore goes through a
# file, so that none of them holds the test runner's pipes open.
set -uo pipefail

state=$1
shift
mkdir -p "$state"
state=$(cd "$state" && pwd)

export WINEPREFIX="$state/prefix"
export WINEDEBUG=-all
# A fresh prefix must not stop to offer the Mono or Gecko installers.
export WINEDLLOVERRIDES="mscoree,mshtml="

ensure_prefix() {
  exec 9>"$state/prefix.lock"
  flock 9
  if [[ ! -f $WINEPREFIX/.tarvik-ready ]]; then
    echo "wine-run: creating the Wine prefix $WINEPREFIX (once per run)" >&2
    {
      wineboot -i
      # Without a window manager, Wine waits two seconds for one at every
      # window hide unless its windows are unmanaged.
      wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f
      wineserver -w
    } </dev/null >"$state/wineboot.log" 2>&1
    touch "$WINEPREFIX/.tarvik-ready"
  fi
  exec 9>&-
}

# Puts DISPLAY in the environment: the session's; else the Xvfb of the run
# (started by --setup); else, with `private`, an Xvfb for this one program,
# stopped when it ends (for callers that do not run the setup).
temporary_xvfb=""
ensure_display() {
  local mode=$1
  if [[ -n ${DISPLAY:-} ]]; then
    return
  fi
  exec 8>"$state/display.lock"
  flock 8
  if [[ -f $state/xvfb.pid ]] && kill -0 "$(cat "$state/xvfb.pid")" 2>/dev/null; then
    DISPLAY=$(cat "$state/xvfb.display")
  else
    local fd_file
    fd_file=$(mktemp "$state/xvfb-fd.XXXXXX")
    setsid Xvfb -displayfd 7 -screen 0 1280x1024x24 -nolisten tcp \
      7>"$fd_file" 8>&- 9>&- </dev/null >/dev/null 2>&1 &
    local pid=$!
    for _ in $(seq 100); do
      [[ -s $fd_file ]] && break
      sleep 0.1
    done
    if [[ ! -s $fd_file ]]; then
      echo "wine-run: Xvfb did not start" >&2
      kill "$pid" 2>/dev/null
      exit 1
    fi
    DISPLAY=":$(head -n 1 "$fd_file")"
    rm -f "$fd_file"
    if [[ $mode == shared ]]; then
      echo "$pid" >"$state/xvfb.pid"
      echo "$DISPLAY" >"$state/xvfb.display"
    else
      temporary_xvfb=$pid
    fi
  fi
  export DISPLAY
  exec 8>&-
}

case ${1:-} in
  --setup)
    ensure_prefix
    ensure_display shared
    # Keep Wine's services up between the tests of the run.
    wineserver -p30 8>&- 9>&- </dev/null >/dev/null 2>&1
    echo "wine-run: prefix $WINEPREFIX, display $DISPLAY"
    exit 0
    ;;
  --cleanup)
    wineserver -k </dev/null >/dev/null 2>&1
    if [[ -f $state/xvfb.pid ]]; then
      kill "$(cat "$state/xvfb.pid")" 2>/dev/null
      rm -f "$state/xvfb.pid" "$state/xvfb.display"
    fi
    exit 0
    ;;
esac

ensure_prefix
ensure_display private
out=$(mktemp "$state/output.XXXXXX")
wine "$@" </dev/null >"$out" 2>&1
rc=$?
cat "$out"
# A program that ended badly without a word (Wine refused to start it, or it
# died before its first line) still leaves a trace in the test's log.
if ((rc != 0)) && [[ ! -s $out ]]; then
  echo "wine-run: $1 ended with $rc and printed nothing" >&2
fi
rm -f "$out"
if [[ -n $temporary_xvfb ]]; then
  kill "$temporary_xvfb" 2>/dev/null
fi
exit $rc
