#!/usr/bin/env bash
# The checks CI runs after the test suite: the layers of the library's
# folders, the whole suite under ASan+UBSan (build-asan) and under TSan
# (build-tsan), then every fuzz target from its seeds (build-fuzz,
# fuzz/run-targets). Fails on
# any symbol a folder takes from a folder it does not link, any compiler
# warning, any failed test, any sanitizer report (also from child processes
# whose output a test does not show) and any fuzz crash, leak or hang.
#   KELO_FUZZ_SECONDS   time per fuzz target (default 30)
#   KELO_CI_JOBS        parallel build jobs, tests and fuzz runs (default: the CPUs we may use)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh

jobs=${KELO_CI_JOBS:-$(nproc)}
fuzz_seconds=${KELO_FUZZ_SECONDS:-30}
export CC=clang-14 CXX=clang++-14
symbolizer=/usr/lib/llvm-14/bin/llvm-symbolizer
if [ -x "$symbolizer" ]; then export ASAN_SYMBOLIZER_PATH=$symbolizer TSAN_SYMBOLIZER_PATH=$symbolizer; fi

started=$SECONDS
step() { echo "== ci-checks: $* ($((SECONDS - started)) s)"; }

configure() {  # folder, options... (a compiler warning fails the build)
  local folder=$1
  shift
  cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELO_BUILD_BENCH=OFF \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@" >/dev/null
  cmake --build "$folder" --parallel "$jobs"
}

# Every report goes to a file of its own as well as failing its process, so
# that one from a child process or a tool the tests start is not lost.
run_suite() {  # folder
  local folder=$1 reports="$root/$1/sanitizer-reports"
  rm -rf "$reports" && mkdir -p "$reports"
  local status=0
  ctest --test-dir "$folder" --output-on-failure --parallel "$jobs" --timeout 300 || status=$?
  if compgen -G "$reports/*" >/dev/null; then
    echo "sanitizer reports in $reports:"
    for report in "$reports"/*; do echo "--- $report"; head -60 "$report"; done
    status=1
  fi
  return $status
}

status=0
# The soak (scripts/soak.sh): ten million frames of every kind with faults,
# every counter added up after every batch. It runs on the release build that
# scripts/test.sh made, with that build's compiler: under the sanitizers the
# same frames would take far longer than CI has (the suite's stress test runs
# under both sanitizers below). Fails on a counter that does not add up.
step "soak (release build)"
env -u CC -u CXX scripts/soak.sh || status=1

step "ASan+UBSan build"
configure build-asan -DKELO_SANITIZE=address,undefined
step "layer check"
python3 scripts/check-layers.py build-asan/kelo_layers.txt || status=1
step "ASan+UBSan suite"
ASAN_OPTIONS="log_path=$root/build-asan/sanitizer-reports/asan:detect_leaks=1:strict_string_checks=1" \
LSAN_OPTIONS="suppressions=$root/tests/support/lsan-suppressions.txt:print_suppressions=0" \
UBSAN_OPTIONS="log_path=$root/build-asan/sanitizer-reports/ubsan:print_stacktrace=1:halt_on_error=1" \
  run_suite build-asan || status=1

step "TSan build"
configure build-tsan -DKELO_SANITIZE=thread
step "TSan suite"
# libzmq is not built with TSan: tests/support/tsan-suppressions.txt says what is left out.
TSAN_OPTIONS="log_path=$root/build-tsan/sanitizer-reports/tsan:halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/support/tsan-suppressions.txt:print_suppressions=0" \
  run_suite build-tsan || status=1

step "fuzz build"
# The targets and their seed writer only: no tools, examples or tests.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELO_FUZZ=ON -DKELO_BUILD_TESTS=OFF \
  -DKELO_BUILD_BENCH=OFF -DKELO_BUILD_EXAMPLES=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
mapfile -t targets < build-fuzz/fuzz/fuzz_targets.txt
cmake --build build-fuzz --parallel "$jobs" --target kelo_fuzz_seeds "${targets[@]}"
step "fuzz"
fuzz/run-targets build-fuzz build-fuzz/fuzz-work "$fuzz_seconds" "$jobs" || status=1
if [ $status -ne 0 ]; then
  step "FAILED (see above)"
  exit 1
fi
step "all checks passed"
