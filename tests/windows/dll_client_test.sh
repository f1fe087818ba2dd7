#!/usr/bin/env bash
# The C client that loads kelodevice.dll by hand (dll_client.c) plays the
# shipped recording under Wine in a fresh folder: every export resolves, the
# replay runs to its end, and the last record the callback had is what
# GetData returns. With the Linux build's example client given, both must
# report the same replay: as many records, the same last sequence and
# battery, the same head position (without it, a note says so).
#   dll_client_test.sh WINE DLL_CLIENT RECORDING [LINUX_KELO_CLIENT]
set -euo pipefail
wine=$1 client=$2 recording=$3 linux_client=${4:-}
fail() { echo "FAIL: $*"; exit 1; }
root=$(mktemp -d "${TMPDIR:-/tmp}/kelotest-XXXXXX")
mkdir -p "$root"/{home,config,state,runtime}
cp "$recording" "$root/recording.raw"
cd "$root"
windows=$("$wine" "$client" recording.raw | tr -d '\r') || fail "the client under Wine: $windows"
echo "$windows"
summary=$(grep '^records ' <<<"$windows") || fail "no summary line"
status=0
if [ -n "$linux_client" ]; then
  linux=$(HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_STATE_HOME="$root/state" \
    XDG_RUNTIME_DIR="$root/runtime" "$linux_client" recording.raw | grep '^records ') || fail "the Linux client"
  echo "Linux: $linux"
  # records N right.sequence S left.battery B head X Y Z
  read -r -a w <<<"$summary"
  read -r -a l <<<"$linux"
  for i in 1 3 5; do [ "${w[$i]}" = "${l[$i]}" ] || { echo "${w[$((i - 1))]} differs"; status=1; }; done
  for i in 7 8 9; do
    awk -v a="${w[$i]}" -v b="${l[$i]}" 'BEGIN {d = a - b; exit !(d < 1e-5 && d > -1e-5)}' ||
      { echo "head differs"; status=1; }
  done
fi
[ $status -eq 0 ] || fail "the DLL's replay differs from the Linux library's"
cd / && rm -rf "$root"
[ -n "$linux_client" ] || echo "NOTE: not compared with the Linux library: no Linux build given (KELO_LINUX_BUILD_DIR)"
