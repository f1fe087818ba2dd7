#!/usr/bin/env bash
# Network mode across the boundary: the Linux virtual kit (kelodev simulate
# --udp) sends to kelodevice.dll under Wine (dll_client --network, its ports
# from the port configuration region a second Wine process holds), the DLL
# answers the kit's echo over UDP and publishes over ZeroMQ, and a Linux
# subscriber (kelodev monitor --zmq --json) receives the records: the last
# one it has is the DLL's last record (sequence, battery, head position).
#   network_mode_test.sh WINE DLL_CLIENT REGION_PEER KELODEV
set -euo pipefail
wine=$1 client=$2 peer=$3 kelodev=$4
fail() { echo "FAIL: $*"; for f in dll.out sub.err bridge.out; do [ -f "$f" ] && { echo "--- $f"; tail -5 "$f"; }; done; exit 1; }
root=$(mktemp -d "${TMPDIR:-/tmp}/kelotest-XXXXXX")
mkdir -p "$root"/{home,config,state,runtime}
chmod 700 "$root/runtime"
export HOME=$root/home XDG_CONFIG_HOME=$root/config XDG_STATE_HOME=$root/state XDG_RUNTIME_DIR=$root/runtime
cd "$root"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
udp=$(free_port) pub=$(free_port) router=$(free_port) dealer=$(free_port)
json="{\"CustomMsgSocketPort\":$dealer,\"ReceiveDataPort\":$udp,\"ZmqPUBScoketPort\":$pub,\"ZmqReceiveScoketPort\":$router}"

coproc HOLDER { "$wine" "$peer" hold "$json" 0 0 0; }
# bash forgets a coproc's variables once it has ended: keep them.
holder_pid=$HOLDER_PID holder_in=${HOLDER[1]} holder_out=${HOLDER[0]}
IFS= read -r -t 60 line <&"$holder_out" || fail "the port holder did not start"
[ "${line%$'\r'}" = ready ] || fail "the port holder said: $line"

"$wine" "$client" --network 8 >dll.out 2>&1 &
pids+=($!)
client_pid=$!
for _ in $(seq 300); do grep -q '^listening' dll.out && break; sleep 0.1; done
grep -q '^listening' dll.out || fail "the DLL did not open in network mode"

"$kelodev" monitor --zmq 127.0.0.1 --port "$pub" --seconds 5 --json >sub.jsonl 2>sub.err &
pids+=($!)
monitor_pid=$!
sleep 0.5
"$kelodev" simulate --udp "127.0.0.1:$udp" --seconds 3 >bridge.out 2>&1 || fail "the virtual kit"
wait "$monitor_pid" || fail "the subscriber"
wait "$client_pid" || fail "the DLL client"
pids=()
exec {holder_in}>&-
wait "$holder_pid" || true

echo "kit: $(tail -1 bridge.out)"
echo "subscriber: $(tail -1 sub.err)"
dll=$(tr -d '\r' <dll.out | grep '^records ') || fail "no summary from the DLL"
echo "DLL: $dll"
grep -Eq '[1-9][0-9]* of [0-9]+ echoes answered' bridge.out || fail "the DLL answered no echo of the kit"
received=$(sed -n 's/.*received \([0-9]*\) records.*/\1/p' sub.err)
[ -n "$received" ] && [ "$received" -ge 100 ] || fail "the subscriber received ${received:-no} records"
# records N right.sequence S left.battery B head X Y Z
read -r -a d <<<"$dll"
[ "${d[1]}" -ge 100 ] || fail "the DLL had ${d[1]} records"
python3 - "${d[3]}" "${d[5]}" "${d[7]}" "${d[8]}" "${d[9]}" <<'PY' || fail "the subscriber's last record is not the DLL's"
import json, sys
sequence, battery, x, y, z = int(sys.argv[1]), int(sys.argv[2]), *map(float, sys.argv[3:])
last = json.loads(open("sub.jsonl").read().splitlines()[-1])
record = last.get("record", last)
got = (record["rightHand"]["sequence"], record["leftHand"]["battery"], *record["head"]["position"])
print("subscriber's last record:", got)
want = (sequence, battery, x, y, z)
sys.exit(0 if got[:2] == want[:2] and all(abs(a - b) < 1e-4 for a, b in zip(got[2:], want[2:])) else 1)
PY
cd / && rm -rf "$root"
echo "the kit's datagrams reached the DLL under Wine and its records a Linux subscriber"
