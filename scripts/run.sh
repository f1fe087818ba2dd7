#!/usr/bin/env bash
# Installs what is missing, builds what it runs (the tool, its page and the
# shared library; not the tests or the benchmarks), and plays the shipped
# recording of the virtual kit through the library (file mode), showing the
# tracking live.
# Any arguments replace the default: scripts/run.sh replay my.raw, scripts/run.sh info ...
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh kelodev_run
if [ $# -eq 0 ]; then
  set -- replay "$PWD/data/kit-demo.raw"
fi
# The library writes devicelog.log into the current folder: keep it in build/.
mkdir -p build/run
cd build/run
exec ../tools/kelodev/kelodev "$@"
