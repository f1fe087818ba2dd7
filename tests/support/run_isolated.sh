#!/usr/bin/env bash
# Runs a program in a fresh folder with HOME and the XDG folders inside it.
set -eu
root=$(mktemp -d "${TMPDIR:-/tmp}/kelotest-XXXXXX")
mkdir -p "$root"/{home,config,state,runtime,work}
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_STATE_HOME="$root/state" XDG_RUNTIME_DIR="$root/runtime"
unset DISPLAY  # the display helpers never act on the desktop of whoever runs the tests
cd "$root/work"
status=0
"$@" || status=$?
# A failing run keeps its folder for a look at what it left.
if [ $status -eq 0 ] && [ -z "${KELO_KEEP_TEST_FOLDERS:-}" ]; then
  cd / && rm -rf "$root"
fi
exit $status
