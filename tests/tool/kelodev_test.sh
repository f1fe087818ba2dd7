#!/usr/bin/env bash
# The command-line tool end to end, in a fresh folder: the host side of the
# port configuration, a kit recording written and played back, info.
set -euo pipefail
kelodev=$1
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
fail() { echo "FAIL: $*"; exit 1; }

"$kelodev" ports set ReceiveDataPort=9123 ZmqPUBScoketPort=10314 >/dev/null
show=$("$kelodev" ports show)
grep -q '^ReceiveDataPort: 9123$' <<<"$show" || fail "ports show: $show"
grep -q '^CustomMsgSocketPort: -1$' <<<"$show" || fail "ports show: $show"
"$kelodev" ports set CustomMsgSocketPort=10316 >/dev/null
"$kelodev" ports show | grep -q '^ReceiveDataPort: 9123$' || fail "ports set merges with what is there"

"$kelodev" simulate --out kit.raw --seconds 1 | grep -q "wrote 1.0 s" || fail "simulate --out"
size=$(stat -c %s kit.raw)
[ $((size % 66)) -eq 0 ] && [ "$size" -gt 0 ] || fail "recording size $size"
records=$((size / 66))
out=$("$kelodev" replay kit.raw)
grep -q "replayed $records of $records records" <<<"$out" || fail "replay: $(tail -3 <<<"$out")"
grep -q "head=" <<<"$out" || fail "replay shows no tracking"

: > empty.raw
timeout 20 "$kelodev" replay empty.raw | grep -q "replayed 0 of 0 records" || fail "an empty recording ends"

"$kelodev" info | grep -q "record (318 bytes)" || fail "info"
echo "kelodev ok"
