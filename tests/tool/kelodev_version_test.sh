#!/usr/bin/env bash
# kelodev version against the virtual kit over UDP, in a fresh folder: the
# simulated versions reach the tool through GetDevVersion, and the library
# reports the mask the kit's versions call for.
set -euo pipefail
kelodev=$1
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
fail() { echo "FAIL: $*"; exit 1; }

# A free port, as far as the system can tell at this moment.
port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' 2>/dev/null ||
       echo $((20000 + $$ % 20000)))
"$kelodev" ports set ReceiveDataPort="$port" >/dev/null

# The tool reports an error and gives up when nobody answers.
rc=0
timeout 20 "$kelodev" version --udp --seconds 1 >silent.txt 2>&1 || rc=$?
[ "$rc" -ne 0 ] && [ "$rc" -lt 124 ] || fail "version without a kit exit $rc: $(tail -3 silent.txt)"
grep -q 'head *no kit seen' silent.txt || fail "version without a kit: $(cat silent.txt)"

timeout 40 "$kelodev" version --udp --seconds 30 >version.txt 2>&1 &
tool=$!
sleep 0.5
timeout 40 "$kelodev" simulate --udp 127.0.0.1:"$port" --seconds 6 --head-version 2.3.1 --left-version 2.8.0 \
    --right-version 2.9.4 --base-version 2.1.7 --drop-version-replies 7 >bridge.txt 2>&1 || fail "simulate: $(tail -3 bridge.txt)"
wait "$tool" || fail "version exit $?: $(tail -12 version.txt)"

grep -q '^  head *2\.3\.1$' version.txt || fail "head: $(cat version.txt)"
grep -q '^  left controller *2\.8\.0$' version.txt || fail "left: $(cat version.txt)"
grep -q '^  right controller *2\.9\.4$' version.txt || fail "right: $(cat version.txt)"
grep -q '^  base station *2\.1\.7$' version.txt || fail "base: $(cat version.txt)"
# Left below 2.9 and the base station below 2.2: bits 1 and 3.
grep -q 'Ver:Head:(2,3)Left:(2,8)Right:(2,9)Base:(2,1)' version.txt || fail "versions judged: $(cat version.txt)"
grep -q 'VX1ProDevNeedUpdate:0xA' version.txt || fail "mask: $(cat version.txt)"
grep -Eq '^bridge version queries [0-9]+: [0-9]+ answered, [1-9][0-9]* dropped$' bridge.txt ||
    fail "bridge report: $(tail -3 bridge.txt)"
echo "kelodev version ok"
