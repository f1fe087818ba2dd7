#!/usr/bin/env bash
# A host of the DLL ends when it returns from main, with the debug log on
# ("bDebugApp") and the device open: nothing the library started may hold up
# the end of the process (the DLL's static destructors run after the system
# has stopped every other thread). Runs under Wine with its own Wine prefix
# folder left as it was: the switch is turned off again before the end.
#   dll_exit_test.sh DLL IMPORT_LIB WINE INCLUDE_DIR...
set -euo pipefail
dll=$1 lib=$2 wine=$3
shift 3
includes=()
for dir in "$@"; do includes+=(-I"$dir"); done
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/host.c" <<'CLIENT'
#include <stdio.h>
#include <kelo/kelodevice.h>
int main(void) {
    SetConfig_Bool("bDebugApp", true);
    OpenKeloDeviceNoZMQ();
    /* The file keeps the switch for the next run of the same user. */
    SetConfig_Bool("bDebugApp", false);
    printf("host returns\n");
    return 0;
}
CLIENT
x86_64-w64-mingw32-gcc-posix -std=c11 "${includes[@]}" "$work/host.c" -o "$work/host.exe" "$lib"
cp "$dll" "$work/"
# A normal end takes a few seconds of Wine's start; a hang is cut at 60 s.
status=0
(cd "$work" && timeout 60 "$wine" host.exe >"$work/out.txt" 2>&1) || status=$?
if [ $status -ne 0 ]; then
  cat "$work/out.txt"
  fail "the host did not end normally (status $status; 124: still running after 60 s)"
fi
grep -q "host returns" "$work/out.txt" || { cat "$work/out.txt"; fail "the host did not run"; }
echo "a host with the debug log on ends when it returns"
