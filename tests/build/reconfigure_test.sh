#!/usr/bin/env bash
# A second configure of the same build folder changes no build command, so it
# rebuilds nothing (scripts/run.sh and then scripts/test.sh configure twice).
# Two configures of a fresh folder with the options of the tree under test;
# nothing is compiled.
#   reconfigure_test.sh SOURCE_DIR [CMAKE_OPTION...]   (CC, CXX from ctest)
set -euo pipefail
source=$1
shift
fail() { echo "FAIL: $*"; exit 1; }
command -v ninja >/dev/null || fail "no ninja (scripts/install-deps.sh installs it)"

configure() {
  cmake -S "$source" -B tree -G Ninja -DCMAKE_C_COMPILER="${CC:-cc}" -DCMAKE_CXX_COMPILER="${CXX:-c++}" "$@" \
    >configure.log 2>&1 || { cat configure.log; fail "configure"; }
}
configure "$@"
ninja -C tree -t commands >first.txt
configure "$@"
ninja -C tree -t commands >second.txt
[ -s first.txt ] || fail "no build commands"
if ! diff first.txt second.txt >changed.txt; then
  head -c 4000 changed.txt && echo
  fail "the second configure changed $(grep -c '^>' changed.txt) of $(wc -l <first.txt) commands"
fi
echo "$(wc -l <first.txt) commands, unchanged"
