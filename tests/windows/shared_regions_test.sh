#!/usr/bin/env bash
# Two Wine processes share the port configuration region and the
# published-record region: what one writes (region_peer hold) the other reads
# (region_peer read) while the first keeps them open; once it has exited the
# regions are gone, as a Windows kernel object ends with its last handle.
#   shared_regions_test.sh WINE REGION_PEER
set -euo pipefail
wine=$1 peer=$2
fail() { echo "FAIL: $*"; exit 1; }
json='{"CustomMsgSocketPort":47013,"ReceiveDataPort":47010,"ZmqPUBScoketPort":47011,"ZmqReceiveScoketPort":47012}'

coproc HOLDER { "$wine" "$peer" hold "$json" 1.5 -2.25 3.75; }
# bash forgets a coproc's variables once it has ended: keep them.
holder_pid=$HOLDER_PID holder_in=${HOLDER[1]} holder_out=${HOLDER[0]}
IFS= read -r -t 60 line <&"$holder_out" || fail "the holder did not start"
[ "${line%$'\r'}" = ready ] || fail "the holder said: $line"

shared=$("$wine" "$peer" read | tr -d '\r') || fail "the reader: $shared"
echo "$shared"
exec {holder_in}>&-
wait "$holder_pid" || fail "the holder failed"

grep -qxF "ports $json" <<<"$shared" || fail "the port configuration did not reach the second process"
grep -qxF "head 1.5 -2.25 3.75" <<<"$shared" || fail "the published record did not reach the second process"

# The holder's handles close as Wine ends its process, a moment after the
# launcher returns.
for _ in $(seq 50); do
  after=$("$wine" "$peer" read | tr -d '\r') || fail "the reader after the holder: $after"
  grep -qxF "head 0 0 0" <<<"$after" && ! grep -qF "$json" <<<"$after" && break
  sleep 0.1
done
grep -qxF "head 0 0 0" <<<"$after" || fail "the published-record region outlived its last holder: $after"
grep -qF "$json" <<<"$after" && fail "the port configuration outlived its last holder"
echo "both regions shared between two Wine processes, and gone with the last one holding them"
