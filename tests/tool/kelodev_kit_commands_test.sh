#!/usr/bin/env bash
# sources, haptic and recenter from this process, and settings, in a fresh
# folder: each source found when it is there (a library that publishes, a
# simulated bridge, a port another process holds) and exit 1 when none is;
# the haptic and recenter frames reach the simulated bridge; settings are
# written through the library and bad values refused.
set -euo pipefail
kelodev=$1
# shellcheck source=tool_test_helpers.sh
. "$(dirname "$0")/tool_test_helpers.sh"
mkdir -p sys dev  # no receiver of the kit
sources() { "$kelodev" sources --listen 0.5 --sysfs sys --dev dev "$@"; }

# Nothing anywhere: every place said, exit 1.
rc=0
sources >none.txt || rc=$?
[ "$rc" -eq 1 ] || fail "sources with nothing: exit $rc: $(cat none.txt)"
for want in 'usb .*no receiver of the kit' 'udp .*no ReceiveDataPort' 'zmq .*PUB no ZmqPUBScoketPort' \
            'region .*no library has published' 'no source of tracking found'; do
    grep -Eq "$want" none.txt || fail "sources with nothing: no \"$want\": $(cat none.txt)"
done

udp=$(free_udp_port); pub=$(free_tcp_port); router=$(free_tcp_port); dealer=$(free_tcp_port)
"$kelodev" ports set ReceiveDataPort="$udp" ZmqPUBScoketPort="$pub" ZmqReceiveScoketPort="$router" \
    CustomMsgSocketPort="$dealer" >/dev/null
rc=0
sources >free.txt || rc=$?
[ "$rc" -eq 1 ] || fail "sources with free ports: exit $rc"
grep -q "udp *:$udp free, nothing heard" free.txt || fail "free port: $(cat free.txt)"
grep -q "PUB 127.0.0.1:$pub nothing listens" free.txt || fail "free port: $(cat free.txt)"

# A library that publishes: its PUB socket and its region.
"$kelodev" simulate --out kit.raw --seconds 2 >/dev/null
"$kelodev" replay kit.raw --publish --loop --library-output lib.log >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do grep -q "PUB 127.0.0.1:$pub publishing" <(sources 2>/dev/null || true) && break; sleep 0.2; done
sources >library.txt || fail "sources with a library: $(cat library.txt)"
grep -q "\* zmq .*PUB 127.0.0.1:$pub publishing: [1-9][0-9]* records" library.txt || fail "PUB: $(cat library.txt)"
grep -q "ROUTER 127.0.0.1:$router a library's ROUTER socket listens" library.txt || fail "ROUTER: $(cat library.txt)"
grep -q '\* region .*a library in another process publishes: [1-9][0-9]* records' library.txt ||
    fail "region: $(cat library.txt)"
kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true

# The UDP port another process holds is not taken from it.
python3 -c 'import socket,sys,time; s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM); s.bind(("0.0.0.0",int(sys.argv[1]))); print("bound", flush=True); time.sleep(30)' "$udp" >holder.txt &
pids+=($!)
for _ in $(seq 50); do grep -q bound holder.txt && break; sleep 0.1; done
sources >taken.txt || fail "sources with the port taken: $(cat taken.txt)"
grep -q "\* udp *:$udp taken by another process" taken.txt || fail "taken: $(cat taken.txt)"
kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true

# A bridge: heard on the port; then haptics and a recenter sent to it by
# this process's library, which the simulated bridge reports.
"$kelodev" simulate --udp 127.0.0.1:"$udp" --seconds 1.5 >/dev/null 2>&1 &
pids+=($!)
sleep 0.3
sources >bridge.txt || fail "sources with a bridge: $(cat bridge.txt)"
grep -q "\* udp *:$udp a bridge heard: 127.0.0.1:[0-9]* ([1-9][0-9]* datagrams" bridge.txt || fail "bridge: $(cat bridge.txt)"
wait "${pids[-1]}" || true

"$kelodev" settings set sFrameKey 00112233445566778899aabbccddeeff >/dev/null
"$kelodev" simulate --udp 127.0.0.1:"$udp" --seconds 3 >bridge.out 2>&1 &
pids+=($!)
"$kelodev" haptic both 120 --ms 200 --udp --library-output lib.log >haptic.txt || fail "haptic --udp: $(cat haptic.txt)"
grep -Eq 'sent [1-9][0-9]* haptic frames \(both 120\) over udp to 127.0.0.1:' haptic.txt || fail "$(cat haptic.txt)"
"$kelodev" recenter --udp --hand left --library-output lib.log >recenter.txt || fail "recenter: $(cat recenter.txt)"
grep -q 'sent the recenter position (.*) m for left hand over udp' recenter.txt || fail "$(cat recenter.txt)"
wait "${pids[-1]}" || true
grep -Eq 'bridge done: .* [1-9][0-9]* haptic frames' bridge.out || fail "no haptic frame reached the bridge: $(cat bridge.out)"
# The recenter position frame: AA 55, the target, command 0x29, hand 1.
grep -q 'command from the library (64 bytes): aa 55 .. .. 29 01' bridge.out || fail "no recenter frame: $(cat bridge.out)"

# Nothing to send to: said, exit 1; over ZeroMQ a recenter is refused.
refused "no bridge heard on udp :$udp" 1 haptic left 10 --udp --wait 0.3 --library-output lib.log
refused 'no records from a receiver of the kit' 1 recenter --usb --wait 0.3 --library-output lib.log
refused 'takes no recenter over ZeroMQ' 2 recenter --zmq

# settings: written through SetConfig_*, read back, the frame key never shown.
"$kelodev" settings set bConsoleOutput off >/dev/null
"$kelodev" settings set iHeadsetWindowWaitMs -1 >/dev/null
"$kelodev" settings set sUdpPeerAddress 127.0.0.1 >/dev/null
"$kelodev" settings set dMyScale 0.25 >/dev/null
[ "$("$kelodev" settings get bConsoleOutput)" = false ] || fail "get bConsoleOutput"
[ "$("$kelodev" settings get iHeadsetWindowWaitMs)" = -1 ] || fail "get iHeadsetWindowWaitMs"
[ "$("$kelodev" settings get dMyScale)" = 0.25 ] || fail "get dMyScale"
python3 - "$XDG_CONFIG_HOME/KeloSDK/keloConfig.json" <<'PY' || fail "keloConfig.json: $(cat "$XDG_CONFIG_HOME/KeloSDK/keloConfig.json")"
import json, sys
c = json.load(open(sys.argv[1]))
assert c["bConsoleOutput"] is False and c["iHeadsetWindowWaitMs"] == -1 and c["dMyScale"] == 0.25, c
assert c["sUdpPeerAddress"] == "127.0.0.1" and len(c["sFrameKey"]) == 32, c
PY
"$kelodev" settings list >list.txt
grep -q 'sFrameKey *(set, not shown)' list.txt || fail "list: $(cat list.txt)"
grep -q 'sZmqBindAddress *(not set: 127.0.0.1)' list.txt || fail "list: $(cat list.txt)"
! grep -qi 00112233445566778899aabbccddeeff list.txt <("$kelodev" settings get sFrameKey) || fail "the key was shown"
refused 'sZmqBindAddress is not set' 1 settings get sZmqBindAddress
before=$(cat "$XDG_CONFIG_HOME/KeloSDK/keloConfig.json")
# key | value | what is said
while IFS='|' read -r key value want; do
    refused "$want" 2 settings set "$key" "$value"
done <<'EOF'
bDebugApp|maybe|expected true or false
iHeadsetWindowWaitMs|1.5|1.5 is not a whole number
iHeadsetWindowWaitMs|99999999999|must be a whole number that fits an int
dMyScale|nan|nan is not a number
sFrameKey|0011|expected 32 hex digits
sUdpPeerAddress|300.1.1.1|expected an IPv4 address
Frobnicate|1|does not say its type
EOF
[ "$(cat "$XDG_CONFIG_HOME/KeloSDK/keloConfig.json")" = "$before" ] || fail "a refused value changed the file"
echo "kit commands: all checks passed"
