#!/usr/bin/env bash
# What the live views say about the link, in a fresh folder: the bridge's port
# and address, the sender filter and what it turned away, frames the data
# check dropped, a table that fits 80 columns on a terminal, and monitor --zmq
# with --json.
set -euo pipefail
kelodev=$1
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
fail() { echo "FAIL: $*"; exit 1; }
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
udp=$(free_port)
tcp_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
"$kelodev" ports set ReceiveDataPort="$udp" ZmqPUBScoketPort="$(tcp_port)" ZmqReceiveScoketPort="$(tcp_port)" \
    CustomMsgSocketPort="$(tcp_port)" >/dev/null

# last_status FILE: the status of the last JSON line, as Python literals.
last_status() { tail -1 "$1" | python3 -c 'import json, sys; print(json.loads(sys.stdin.read())["status"])'; }

# A bridge heard: the port is the library's, the bridge's address is shown.
"$kelodev" monitor --udp --json --seconds 3 --library-output lib.txt >any.jsonl 2>err.txt &
pids+=($!)
sleep 0.5
"$kelodev" simulate --udp "127.0.0.1:$udp" --seconds 1.5 >/dev/null 2>&1
wait "${pids[@]}"; pids=()
python3 - any.jsonl "$udp" <<'PY' || fail "monitor --udp --json: $(last_status any.jsonl)"
import json, sys
status = json.loads(open(sys.argv[1]).readlines()[-1])["status"]
counters = status["counters"]
assert counters["udpBoundPort"] == int(sys.argv[2]), counters
assert counters["udpPeer"].startswith("127.0.0.1:"), counters
assert counters["peerDrops"] == 0 and counters["crcDrops"] == 0, counters
assert f"udp :{sys.argv[2]} bound, bridge 127.0.0.1:" in status["link"], status["link"]
assert status["link"].endswith("any sender"), status["link"]
PY

# --peer for one session: the others' datagrams are counted, not used, and
# the setting is what it was afterwards.
"$kelodev" monitor --udp --peer 127.0.0.9 --seconds 2.5 --library-output lib.txt >peer.txt 2>err.txt &
pids+=($!)
sleep 0.5
"$kelodev" simulate --udp "127.0.0.1:$udp" --seconds 1 >/dev/null 2>&1
wait "${pids[@]}"; pids=()
line=$(grep 'peer_drops=' peer.txt | tail -1)
grep -Eq 'peer_drops=[1-9][0-9]*' <<<"$line" || fail "no peer drops counted: $line"
grep -q 'no bridge heard, only 127.0.0.9' <<<"$line" || fail "the filter is not shown: $line"
grep -Eq '^monitored udp: 0 records in [0-9.]+ s$' peer.txt || fail "monitor says nothing at its end: $(tail -1 peer.txt)"
grep -q '"sUdpPeerAddress": ""' "$XDG_CONFIG_HOME/KeloSDK/keloConfig.json" || fail "--peer stayed in the settings"
# A filter the user saved is used without --peer, and no command leaves it changed.
config="$XDG_CONFIG_HOME/KeloSDK/keloConfig.json"
save_peer() {  # save_peer ADDRESS: the filter as the user's own settings hold it
  python3 - "$config" "$1" <<'PY'
import json, sys
path, peer = sys.argv[1], sys.argv[2]
settings = json.load(open(path))
settings["sUdpPeerAddress"] = peer
json.dump(settings, open(path, "w"))
PY
}
save_peer 127.0.0.7
"$kelodev" monitor --udp --seconds 1 --library-output lib.txt >saved.txt 2>&1
grep -q 'only 127.0.0.7' saved.txt || fail "the saved filter is not shown: $(tail -1 saved.txt)"
"$kelodev" version --udp --peer 127.0.0.9 --seconds 1 >/dev/null 2>&1 || true
grep -q '"sUdpPeerAddress": *"127.0.0.7"' "$config" || fail "a command changed the saved filter: $(cat "$config")"
save_peer ""
rc=0
"$kelodev" monitor --udp --peer 300.1.2.3 --seconds 1 >/dev/null 2>err.txt || rc=$?
[ "$rc" -eq 2 ] && grep -q -- '--peer: Each IP number must be between 0 and 255' err.txt || fail "a bad --peer: $rc $(cat err.txt)"

# Frames that fail the check byte are counted (no key is set: every frame fails).
"$kelodev" simulate --out kit.raw --seconds 1 >/dev/null
records=$(( $(stat -c %s kit.raw) / 66 ))
# The replay goes through the file all the same, and says what was dropped.
"$kelodev" replay kit.raw --data-check --json --library-output lib.txt >check.jsonl 2>check.err || true
python3 - check.jsonl "$records" <<'PY' || fail "replay --data-check: $(last_status check.jsonl)"
import json, sys
status = json.loads(open(sys.argv[1]).readlines()[-1])["status"]
counters = status["counters"]
assert int(sys.argv[2]) - 2 <= counters["crcDrops"] <= int(sys.argv[2]), counters
assert status["progress"] == 1.0, status
PY
grep -Eq '^[0-9]+ frames failed the check byte and were dropped' check.err || fail "replay --data-check summary: $(cat check.err)"

# On a terminal: every line within 80 columns, however long the file's name
# and however wild the numbers (enciphered frames read as plain ones).
long=$(printf 'a-recording-with-a-rather-long-name-%.0s' 1 2 3).raw
"$kelodev" simulate --out "$long" --seconds 1 --encipher >/dev/null
python3 - "$kelodev" "$long" <<'PY' || fail "the terminal view"
import os, pty, re, subprocess, sys
main, sub = pty.openpty()
os.set_blocking(main, False)
run = subprocess.run([sys.argv[1], "replay", sys.argv[2], "--rate", "360", "--library-output", "lib.txt"],
                     stdin=sub, stdout=sub, stderr=subprocess.DEVNULL, timeout=30)
os.close(sub)
text = b""
while True:
    try:
        chunk = os.read(main, 65536)
    except (BlockingIOError, OSError):
        break
    if not chunk:
        break
    text += chunk
screen = re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", text.decode("utf-8"))
lines = [l.rstrip("\r") for l in screen.split("\n")]
assert run.returncode == 0, run.returncode
assert any("records/s" in l for l in lines), screen[:400]
assert any("\u2026" in l for l in lines), "the long name is not cut"
wide = [l for l in lines if len(l) > 80]
assert not wide, wide[:3]
PY

# The library takes file names as UTF-8 text: another name is refused, clearly.
cp kit.raw $'bad\xffname.raw'
rc=0
"$kelodev" replay $'bad\xffname.raw' --json --library-output lib.txt >bad.jsonl 2>bad.err || rc=$?
[ "$rc" -eq 1 ] && grep -q 'the library takes file names as UTF-8 text' bad.err || fail "a non-UTF-8 name: $rc $(cat bad.err)"
rc=0
"$kelodev" record $'new\xffname.raw' --seconds 1 >/dev/null 2>bad.err || rc=$?
[ "$rc" -eq 1 ] && [ ! -e $'new\xffname.raw' ] || fail "record to a non-UTF-8 name: $rc $(cat bad.err)"
cp kit.raw 'kit-é.raw'
"$kelodev" replay 'kit-é.raw' --library-output lib.txt | grep >/dev/null "replayed $records of $records records" || fail "a UTF-8 name"

# The slowest rate a record's delay can hold; slower is refused.
rc=0
"$kelodev" replay kit.raw --rate 1 >/dev/null 2>err.txt || rc=$?
[ "$rc" -eq 2 ] && grep -q 'must be 0 or 7.9 … 1000' err.txt || fail "--rate 1: $rc $(cat err.txt)"

# A looped file in the browser view starts again once per end, not on every tick.
"$kelodev" simulate --out short.raw --seconds 0.5 >/dev/null
mkdir -p view && (cd view && "$kelodev" view --replay ../short.raw --loop --port 0 --seconds 3 >/dev/null 2>&1) || fail "view --loop"
restarts=$(grep -c 'EnalebFileDataMode' view/devicelog.log || true)
[ "$restarts" -ge 2 ] && [ "$restarts" -le 6 ] || fail "view --loop restarted the file $restarts times in 3 s"

# A replay ends at the end of its file, whatever became of its frames: a
# split pair's first frames only tell the layout and publish nothing.
"$kelodev" simulate --generation split1 --out split.raw --seconds 1 >/dev/null 2>&1
"$kelodev" replay split.raw --json --library-output lib.txt >split.jsonl 2>split.err || fail "replay split: $(cat split.err)"
python3 - split.jsonl <<'PY' || fail "replay of split pairs: $(last_status split.jsonl)"
import json, sys
lines = [json.loads(l)["status"] for l in open(sys.argv[1])]
assert lines[-1]["progress"] == 1.0, lines[-1]
assert not any(l["stale"] for l in lines if l["records"] > 0 and l["secondsSinceRecord"] < 1), "stale while records flow"
PY

# monitor --zmq --json: JSON lines only on standard output, the summary beside.
"$kelodev" replay kit.raw --publish --rate 360 --library-output lib.txt >/dev/null 2>&1 &
pids+=($!)
"$kelodev" monitor --zmq --json --seconds 1.5 >zmq.jsonl 2>zmq.err
wait "${pids[@]}"; pids=()
python3 - zmq.jsonl <<'PY' || fail "monitor --zmq --json: $(head -c 300 zmq.jsonl)"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
assert lines, "no lines"
assert any(l["status"]["records"] > 0 for l in lines)
assert "counters" not in lines[-1]["status"], "another process's counters are not known here"
last = lines[-1]
assert len(last["record"]["head"]["rotation"]) == 4
levels = [last["record"]["leftHand"]["battery"], last["record"]["rightHand"]["battery"],
          last["record"]["baseStation"]["battery"]]
assert max(levels) > 0, levels
assert last["status"]["batteryNumbers"] == [(level + 2) // 3 for level in levels], (levels, last["status"])
PY
grep -Eq 'received [1-9][0-9]* records' zmq.err || fail "monitor --zmq --json summary: $(cat zmq.err)"

# Ctrl-C ends a live view cleanly, with its summary.
interrupted_ends() {  # interrupted_ends SUMMARY-PATTERN ARGS...
  local want=$1 rc=0 view
  shift
  "$kelodev" "$@" --seconds 20 >int.txt 2>&1 &
  view=$!
  sleep 1
  kill -INT "$view"
  wait "$view" || rc=$?
  [ "$rc" -eq 0 ] && grep -Eq "$want" int.txt || fail "Ctrl-C on $*: exit $rc, $(tail -2 int.txt)"
}
# The library records an Air head bridge with the headset samples beside the
# recording, and its replay (as fast as it reads) takes them.
"$kelodev" record air.raw --udp --seconds 2 --library-output lib.txt >rec.txt 2>&1 &
pids+=($!)
sleep 0.5
"$kelodev" simulate --udp "127.0.0.1:$udp" --air-head --seconds 0.8 >/dev/null 2>&1
wait "${pids[@]}"; pids=()
samples=$(grep -o "wrote [0-9]* headset samples of the Air head to air.raw.imu" rec.txt | cut -d' ' -f2)
[ -n "$samples" ] && [ "$samples" -gt 0 ] || fail "record --udp of the Air head: $(tail -2 rec.txt)"
"$kelodev" replay air.raw --library-output lib.txt >/dev/null 2>&1 || fail "replay of the recorded Air head"
grep -q "replaying the headset samples of air.raw.imu ($samples samples)" devicelog.log \
    || fail "the replay took no headset samples: $(grep -h "headset samples" devicelog.log | tail -1)"

interrupted_ends 'received 0 records' monitor --zmq
interrupted_ends '^monitored usb: 0 records in [0-9.]+ s$' monitor --usb --library-output lib.txt
echo "kelodev status ok"
