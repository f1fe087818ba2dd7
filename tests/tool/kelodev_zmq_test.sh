#!/usr/bin/env bash
# The tool's ZeroMQ commands end to end, in a fresh folder: a replay that
# publishes watched by monitor --zmq, haptics that reach a simulated bridge,
# custom messages, and the refusals.
set -euo pipefail
kelodev=$1
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
fail() { echo "FAIL: $*"; exit 1; }
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

# Ports nothing listens on right now (the kernel's choice for port 0).
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
udp=$(free_port); pub=$(free_port); router=$(free_port); dealer=$(free_port)
"$kelodev" ports set ReceiveDataPort="$udp" ZmqPUBScoketPort="$pub" ZmqReceiveScoketPort="$router" \
    CustomMsgSocketPort="$dealer" >/dev/null

# Refused with a clear message and a non-zero exit, never an abort.
refused() {
    local want=$1; shift
    local rc=0
    "$kelodev" "$@" >out.txt 2>err.txt || rc=$?
    [ "$rc" -ne 0 ] && [ "$rc" -lt 128 ] || fail "$* exit $rc"
    grep -q "$want" err.txt out.txt || fail "$*: $(cat err.txt out.txt)"
}
refused 'intensity: must be 0 … 255, not 256' haptic left 256
refused 'ms: must be 0 … 3600000, not -1' haptic left 10 --ms -1
refused 'not in {left,right,both}' haptic middle 10
refused 'not in {on,off}' send-msg ceiling maybe
refused 'at most 60 fit' send-msg command "$(printf 'x%.0s' {1..61})"
refused 'offset: nan is not a number' send-msg heading nan
refused 'no library answers' haptic left 10 --ms 10
refused 'no library answers' send-msg command hello

"$kelodev" simulate --out kit.raw --seconds 4 >/dev/null
"$kelodev" replay kit.raw --publish >replay.out 2>&1 &
pids+=($!)
out=$("$kelodev" monitor --zmq --seconds 1.5)
grep -Eq 'received [1-9][0-9]* records from tcp://127.0.0.1:'"$pub" <<<"$out" || fail "monitor --zmq: $out"
grep -q 'head=' <<<"$out" || fail "monitor --zmq shows no tracking: $out"
"$kelodev" monitor --zmq 127.0.0.1 --port "$pub" --seconds 0.5 | grep -E >/dev/null 'received [1-9]' || fail "monitor --zmq HOST --port"
"$kelodev" send-msg command hello | grep >/dev/null 'sent command text (type 110)' || fail "send-msg command"
"$kelodev" send-msg center 0 0 0 | grep >/dev/null 'sent head-centre offset (type 100)' || fail "send-msg center"
"$kelodev" send-msg listen --seconds 0.3 | grep >/dev/null 'received 0 messages' || fail "send-msg listen"
wait "${pids[@]}"
pids=()
grep -q "replayed" replay.out || fail "replay --publish: $(tail -3 replay.out)"

# Haptics through the ROUTER socket reach the bridge that feeds the library.
"$kelodev" monitor --udp --publish --seconds 5 >monitor.out 2>&1 &
pids+=($!)
"$kelodev" simulate --udp "127.0.0.1:$udp" --seconds 4 >bridge.out 2>&1 &
pids+=($!)
sleep 1.5
"$kelodev" haptic both 80 --ms 300 | grep -E >/dev/null 'sent [0-9]+ haptic requests \(both 80\)' || fail "haptic"
wait "${pids[@]}"
pids=()
frames=$(sed -n 's/.* \([0-9]*\) haptic frames$/\1/p' bridge.out)
[ -n "$frames" ] && [ "$frames" -gt 10 ] || fail "haptic frames at the bridge: $(tail -2 bridge.out)"
echo "kelodev zmq ok"
