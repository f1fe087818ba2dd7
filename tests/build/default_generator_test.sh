#!/usr/bin/env bash
# The default generator (Unix Makefiles) builds the viewer page, the one part
# of the tree with build commands of its own (the rest is compiling and
# linking, which CMake writes alike for every generator). node and npm are
# stand-ins that do what the build asks of them and check that they are asked
# in the right folder, so the test needs no network and compiles nothing.
#   default_generator_test.sh SOURCE_DIR   (CC, CXX from ctest)
set -euo pipefail
source=$1
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p bin
cat >bin/npm <<'NPM'
#!/bin/sh
# npm ci, in the folder the lock file was copied to.
[ "$1" = ci ] && [ -f package-lock.json ] || { echo "npm $* in $PWD without package-lock.json"; exit 1; }
mkdir -p node_modules && : >node_modules/.package-lock.json
NPM
cat >bin/node <<'NODE'
#!/bin/sh
# node build.mjs PAGE_FOLDER NODE_MODULES
[ -f "$3/.package-lock.json" ] || { echo "bundling before npm ci: no $3"; exit 1; }
mkdir -p "$2" && : >"$2/index.html" && : >"$2/viewer.js"
NODE
chmod +x bin/npm bin/node

cmake -S "$source" -B tree -G "Unix Makefiles" -DCMAKE_C_COMPILER="${CC:-cc}" -DCMAKE_CXX_COMPILER="${CXX:-c++}" \
  -DKELO_NODE="$PWD/bin/node" -DKELO_NPM="$PWD/bin/npm" \
  -DKELO_BUILD_TESTS=OFF -DKELO_BUILD_BENCH=OFF -DKELO_BUILD_EXAMPLES=OFF >configure.log 2>&1 \
  || { cat configure.log; fail "configure"; }
cmake --build tree --target viewer_page >build.log 2>&1 || { cat build.log; fail "make viewer_page"; }
[ -f tree/tools/kelodev/viewer/index.html ] || { cat build.log; fail "no page in tree/tools/kelodev/viewer"; }
echo "viewer page built with Unix Makefiles"
