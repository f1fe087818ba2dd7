#!/usr/bin/env bash
# Installs, builds and runs the whole test suite (one process per test).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
ctest --test-dir build --output-on-failure --parallel "$(nproc)" --timeout 180
