#!/usr/bin/env bash
# tarvik-cli.exe serve --simulate under Wine, reached from Linux by python-can's
# socketcand interface on the loopback address: frames come, a sent frame is
# taken, and Ctrl+C (SIGINT, which Wine hands the console as Ctrl+C) ends it
# with 0 and its final line.
#
#   wine-serve.sh STATE_DIR PATH/TO/tarvik-cli.exe
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
state=$1
exe=$2
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# The prefix of the run; the program itself straight under wine, so that its
# lines come as it prints them.
"$here/wine-run.sh" "$state" --setup >/dev/null || exit 1
export WINEPREFIX="$state/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine "$exe" serve --simulate --port "$port" </dev/null >"$out" 2>&1 &
runner=$!
status=0
# python-can's interface retries a refused connection without a pause: it
# starts once the server says it listens.
for _ in $(seq 300); do
  grep -q "serving adapter" "$out" && break
  kill -0 "$runner" 2>/dev/null || break
  sleep 0.1
done
timeout 60 /usr/bin/python3 - "$port" <<'PY' || status=1
import sys
import can

bus = can.Bus(interface="socketcand", channel="can0", host="127.0.0.1", port=int(sys.argv[1]))
got = [bus.recv(2) for _ in range(10)]
ids = {m.arbitration_id for m in got if m is not None}
bus.send(can.Message(arbitration_id=0x1FE, data=[1, 2], is_extended_id=False))
bus.shutdown()
if len(ids) < 2:
    sys.exit("frames from the demo bus did not come: %r" % got)
PY
# Wine hands SIGINT to the program as the console's Ctrl+C.
kill -INT "$runner"
for _ in $(seq 100); do
  kill -0 "$runner" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$runner" 2>/dev/null; then
  echo "wine-serve: tarvik-cli.exe did not end on Ctrl+C" >&2
  kill "$runner" 2>/dev/null
  status=1
fi
wait "$runner"
rc=$?
cat "$out"
((rc == 0)) || {
  echo "wine-serve: tarvik-cli.exe ended with $rc" >&2
  status=1
}
grep -q "^tarvik-cli: serve: 1 clients served" "$out" || {
  echo "wine-serve: no final line" >&2
  status=1
}
exit $status
