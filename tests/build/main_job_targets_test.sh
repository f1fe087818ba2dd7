#!/usr/bin/env bash
# What scripts/run.sh builds (the kelodev_run target): the tool, its page and
# the shared library, and nothing of the tests, the benchmarks, the examples
# or the fuzz targets, which only scripts/test.sh needs. A fresh folder is
# configured with everything on; nothing is compiled.
#   main_job_targets_test.sh SOURCE_DIR   (CC, CXX from ctest)
set -euo pipefail
source=$1
fail() { echo "FAIL: $*"; exit 1; }
command -v ninja >/dev/null || fail "no ninja (scripts/install-deps.sh installs it)"
grep -q '^scripts/build.sh kelodev_run$' "$source/scripts/run.sh" || fail "scripts/run.sh does not build kelodev_run"

cmake -S "$source" -B tree -G Ninja -DCMAKE_C_COMPILER="${CC:-cc}" -DCMAKE_CXX_COMPILER="${CXX:-c++}" \
  -DKELO_BUILD_TESTS=ON -DKELO_BUILD_BENCH=ON -DKELO_BUILD_EXAMPLES=ON >configure.log 2>&1 \
  || { cat configure.log; fail "configure"; }
ninja -C tree -t commands kelodev_run >commands.txt || fail "no kelodev_run target"
wanted=(' -o tools/kelodev/kelodev ' ' -o src/libkelodevice.so')
# The page is built where node and npm are (kelodev view says so otherwise).
if command -v node >/dev/null && command -v npm >/dev/null; then wanted+=('/build.mjs '); fi
for part in "${wanted[@]}"; do
  grep -qF -- "$part" commands.txt || fail "kelodev_run does not build '$part'"
done
if grep -E ' -o (tests|bench|examples|fuzz)/' commands.txt >extra.txt; then
  head -5 extra.txt
  fail "kelodev_run builds $(wc -l <extra.txt) outputs of the tests, benchmarks or examples"
fi
echo "kelodev_run: $(wc -l <commands.txt) commands of $(ninja -C tree -t commands | wc -l)"
