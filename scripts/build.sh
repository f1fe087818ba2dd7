#!/usr/bin/env bash
# Installs what is missing and builds into build/ (Release with debug info):
# the whole tree, or only the targets named (scripts/build.sh kelodev).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --parallel "$(nproc)" ${1:+--target "$@"}
