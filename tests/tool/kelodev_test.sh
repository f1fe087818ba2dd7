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
"$kelodev" ports show | grep >/dev/null '^ReceiveDataPort: 9123$' || fail "ports set merges with what is there"

# Refused: no port, a key that is not UTF-8. Refused means a clear message and
# a non-zero exit, never an abort, and the region left as it was.
refused() {
    local want=$1; shift
    local rc=0
    "$kelodev" ports "$@" >out.txt 2>err.txt || rc=$?
    [ "$rc" -ne 0 ] && [ "$rc" -lt 128 ] || fail "ports $* exit $rc: $(cat err.txt)"
    grep -q "$want" err.txt || fail "ports $*: $(cat err.txt)"
}
refused 'port must be 1 … 65535' set ReceiveDataPort=70000
refused 'port must be 1 … 65535' set ReceiveDataPort=0
refused 'port must be 1 … 65535' set ReceiveDataPort=-5
refused 'not valid UTF-8: Bad\\xFFKey' set $'Bad\xffKey=9000'
refused 'not valid UTF-8' unset $'\xfe'
"$kelodev" ports show | grep >/dev/null '^ReceiveDataPort: 9123$' || fail "a refused set changed the region"

# A key no part of the library reads is set, with a warning.
"$kelodev" ports set ReceiveDataPrt=9000 2>err.txt >/dev/null || fail "ports set of an unread key"
grep -q 'warning: no part of the library reads ReceiveDataPrt' err.txt || fail "no warning: $(cat err.txt)"
"$kelodev" ports set ZmqPUBScoketPort=10314 2>err.txt >/dev/null
[ ! -s err.txt ] || fail "warning for a key the library reads: $(cat err.txt)"

# unset removes members and keeps the others.
out=$("$kelodev" ports unset ReceiveDataPrt CustomMsgSocketPort NeverSet 2>err.txt)
grep -q 'NeverSet was not set' err.txt || fail "ports unset of a missing key: $(cat err.txt)"
[ "$out" = '{"ReceiveDataPort":9123,"ZmqPUBScoketPort":10314}' ] || fail "ports unset: $out"
show=$("$kelodev" ports show)
grep -q '^CustomMsgSocketPort: -1$' <<<"$show" || fail "ports unset: $show"
grep -q '^ReceiveDataPort: 9123$' <<<"$show" || fail "ports unset: $show"

"$kelodev" simulate --out kit.raw --seconds 1 | grep >/dev/null "wrote 1.0 s" || fail "simulate --out"
size=$(stat -c %s kit.raw)
[ $((size % 66)) -eq 0 ] && [ "$size" -gt 0 ] || fail "recording size $size"
records=$((size / 66))
out=$("$kelodev" replay kit.raw)
grep -q "replayed $records of $records records" <<<"$out" || fail "replay: $(tail -3 <<<"$out")"
grep -q "head=" <<<"$out" || fail "replay shows no tracking"

"$kelodev" simulate --air-head --noise --out air.raw --seconds 1 | grep >/dev/null "wrote 1.0 s of the virtual kit with the Air head" \
    || fail "simulate --air-head --out"
out=$("$kelodev" replay air.raw)
grep -q "replayed 360 of 360 records" <<<"$out" || fail "replay of the Air head: $(tail -3 <<<"$out")"
# Its headset samples beside it, one per Air head frame; a timed copy plays
# with them beside it, and they go with the copy.
[ "$(stat -c %s air.raw.imu)" -eq $((16 + 120 * 72)) ] || fail "the Air head's headset samples: $(stat -c %s air.raw.imu) bytes"
grep -q "replaying the headset samples of air.raw.imu (120 samples)" devicelog.log || fail "the replay took no headset samples"
out=$("$kelodev" replay air.raw --speed 4)
grep -q "replayed 360 of 360 records" <<<"$out" || fail "timed replay of the Air head: $(tail -3 <<<"$out")"
copy=$(grep -o "replaying the headset samples of /[^ ]*" devicelog.log | tail -1 | cut -d' ' -f6)
[ -n "$copy" ] && [ ! -e "$copy" ] || fail "the timed copy's headset samples: '$copy'"
rc=0
"$kelodev" simulate --yaw-offset 5 --out x.raw >/dev/null 2>err.txt || rc=$?
[ "$rc" -ne 0 ] && grep -q -- "--yaw-offset requires --air-head" err.txt || fail "Air head options without --air-head"

# The first generation: hand frames replay whole; of the split pairs the first
# pair only tells the layout class, so two records publish nothing.
for case in "first 240" "split1 238" "split2 238"; do
    set -- $case
    "$kelodev" simulate --generation "$1" --out "$1.raw" --seconds 1 2>/dev/null | grep >/dev/null "wrote 1.0 s of the first-generation kit" \
        || fail "simulate --generation $1"
    out=$("$kelodev" replay "$1.raw" --library-output lib.txt)
    grep -q "replayed $2 of 240 records" <<<"$out" || fail "replay of --generation $1: $(tail -3 <<<"$out")"
    grep -q "left=-0.1" <<<"$out" || fail "replay of --generation $1 shows no left hand: $(tail -2 <<<"$out")"
done
rc=0
"$kelodev" simulate --generation first --udp 127.0.0.1:9 >/dev/null 2>err.txt || rc=$?
[ "$rc" -ne 0 ] && grep -q "the first generation writes recordings only" err.txt || fail "first generation over UDP"

: > empty.raw
rc=0
timeout 20 "$kelodev" replay empty.raw 2>err.txt || rc=$?
[ "$rc" -eq 1 ] && grep -q "empty.raw is empty: there is nothing to play" err.txt || fail "an empty recording: $rc $(cat err.txt)"

# info, as probe: exit 1 without a receiver it can use, and says so.
rc=0
out=$("$kelodev" info --library-output lib.txt 2>err.txt) || rc=$?
grep -q "record (318 bytes)" <<<"$out" || fail "info: $out"
grep -Eq '^usb: (searching|open failed|found|connected)' <<<"$out" || fail "info says nothing of the receiver: $out"
if grep -Eq '^usb: (searching|open failed)' <<<"$out"; then
    [ "$rc" -eq 1 ] && grep -Eq 'kelodev: (no receiver of the kit found|the kit.s receiver cannot be opened)' err.txt ||
        fail "info without a usable receiver: exit $rc, $(cat err.txt)"
else
    [ "$rc" -eq 0 ] || fail "info with a receiver: exit $rc, $(cat err.txt)"
fi
echo "kelodev ok"
