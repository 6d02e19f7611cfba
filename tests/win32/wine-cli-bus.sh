#!/usr/bin/env bash
# Two tarvik-cli.exe processes on one simulated bus under Wine: a dump that
# waits for two frames and the sends of another process, the bus's host
# started by the first and gone after the last.
#
#   wine-cli-bus.sh RUNNER STATE_DIR tarvik-cli.exe [dll]
#
# With "dll" the programs take the simulator's FTD2XX.dll beside them instead
# of --simulate: the drop-in driver joins the same bus.
set -uo pipefail
runner=$1
state=$2
cli=$3
simulate=(--simulate)
[[ ${4:-} == dll ]] && simulate=()
unset TARVIK_SIM_BUS TARVIK_SIM_CONTROL # the bus of the test run's own Wine prefix
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

rendezvous() {
  compgen -G "$state/prefix/drive_c/users/*/AppData/Local/Tarvik/simbus" >/dev/null
}
wait_until() { # wait_until SECONDS COMMAND...: true once COMMAND is
  local until=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < until)) || return 1
    sleep 0.2
  done
}

"$runner" "$state" "$cli" dump "${simulate[@]}" -n 2 --filter 5A5/7FF >"$out/dump" 2>&1 &
dump=$!
wait_until 30 rendezvous || {
  echo "no bus host came up"
  cat "$out/dump"
  exit 1
}
sleep 2 # the dump has set its adapter up
for frame in 5A5#0102 5A5#R; do
  if ! "$runner" "$state" "$cli" send "${simulate[@]}" "$frame"; then
    echo "send $frame failed"
    exit 1
  fi
done
if ! wait_until 30 bash -c "! kill -0 $dump 2>/dev/null"; then
  echo "the dump saw too little:"
  cat "$out/dump"
  kill "$dump"
  exit 1
fi
wait "$dump"
status=$?
expected=$'  tarvik0  5A5   [2]  01 02\n  tarvik0  5A5   [0]  remote request'
if ((status != 0)) || [[ $(tr -d '\r' <"$out/dump") != "$expected" ]]; then
  echo "dump ended with $status and wrote:"
  cat "$out/dump"
  exit 1
fi
if ! wait_until 15 bash -c "! compgen -G '$state/prefix/drive_c/users/*/AppData/Local/Tarvik/simbus' >/dev/null"; then
  echo "the bus host stayed after its last client"
  exit 1
fi
echo "two processes, one bus"
