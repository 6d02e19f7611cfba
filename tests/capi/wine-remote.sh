#!/usr/bin/env bash
# tarvik.dll's socketcand channel under Wine: tarvik-cli.exe serve --simulate
# and capi_remote.exe, both under Wine, on the loopback address.
#
#   wine-remote.sh STATE_DIR PATH/TO/tarvik-cli.exe PATH/TO/capi_remote.exe
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
state=$1
cli=$2
probe=$3
"$root/tests/win32/wine-run.sh" "$state" --setup >/dev/null || exit 1
export WINEPREFIX="$state/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" TARVIK_SIM_BUS=private
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
out=$(mktemp)
trap 'rm -f "$out"' EXIT
wine "$cli" serve --simulate --port "$port" </dev/null >"$out" 2>&1 &
server=$!
for _ in $(seq 300); do
  grep -q "serving adapter" "$out" && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
timeout 60 wine "$probe" "socketcand://127.0.0.1:$port/can0" </dev/null
status=$?
kill -INT "$server"
wait "$server"
cat "$out"
"$root/tests/win32/wine-run.sh" "$state" --cleanup
exit $status
