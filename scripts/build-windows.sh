#!/usr/bin/env bash
# Cross-builds the Windows library into build-windows/ with mingw-w64 (POSIX
# threads) and cmake/mingw-w64-x86_64.cmake. Installs what is missing the way
# scripts/install-deps.sh does, and builds the Windows dependencies from
# Debian's source packages and headers into build-windows/deps (kept: a later
# run reuses it; remove the folder to build them again):
#   googletest       Debian's googletest source, static
#   libzmq           Debian's zeromq3 source, static, select poller, no IPC,
#                    no CURVE (its clients define ZMQ_STATIC and link ws2_32
#                    and iphlpapi, which its .pc file leaves out)
#   fmt, spdlog      Debian's fmtlib and spdlog sources, static (compiled
#                    once: header-only they cost every source of the library
#                    some 9 s of compiling)
#   nlohmann-json    header-only, from nlohmann-json3-dev
#   Eigen, cppzmq    header-only, from libeigen3-dev and cppzmq-dev (for the tests)
# Nothing is downloaded but Debian's packages and sources.
# With --test it then runs the Windows test suite under Wine: ctest with Wine
# as the emulator, one process per test, no display, WINEDEBUG=-all, the
# prefix in build-windows/wine and one wineserver kept up (wineserver -p) from
# before ctest until the script ends.
#   scripts/build-windows.sh [--test] [TARGET...]
set -euo pipefail
run_tests=0
if [ "${1:-}" = "--test" ]; then
  run_tests=1
  shift
fi
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-windows
prefix=$out/deps
toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=${KELO_BUILD_JOBS:-$(nproc)}

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

packages=(
  cmake ninja-build pkg-config dpkg-dev
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix wine64
  # llvm-dlltool makes the MSVC import library; clang and lld-link check it
  llvm-14 clang-14 lld-14
  # the header-only dependencies are taken from these
  nlohmann-json3-dev libeigen3-dev cppzmq-dev
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "build-windows: installing ${missing[*]}"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Wine keeps its prefix inside the build folder, quiet and without a display.
export WINEPREFIX=$out/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY

# pkg-config sees the Windows prefix only (a build machine's library must not
# slip into a Windows build: libzmq would take the host's libbsd).
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=""

mkdir -p "$out" "$prefix"
sources=$out/deps-src
# One file per run, so that a run beside another never loses its line.
deb_src_list=/etc/apt/sources.list.d/kelo-build-windows-src-$$.sources
remove_deb_src() { if [ -e "$deb_src_list" ]; then $SUDO rm -f "$deb_src_list"; fi; }
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
wineserver_started=0
stop_wineserver() { if [ $wineserver_started -eq 1 ]; then "$wineserver" -k || true; fi; }
trap 'remove_deb_src; stop_wineserver' EXIT

# The deb-src line exists only while this script runs; the package lists it
# fetched stay beside the others until apt's next update.
sources_updated=0
fetch_source() {
  local package=$1
  if compgen -G "$sources/$package-*/debian" >/dev/null; then return; fi
  if [ $sources_updated -eq 0 ]; then
    $SUDO tee "$deb_src_list" >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    $SUDO apt-get update -qq -o Dir::Etc::sourcelist="$deb_src_list" -o Dir::Etc::sourceparts=- \
      -o APT::Get::List-Cleanup=0
    sources_updated=1
  fi
  mkdir -p "$sources"
  (cd "$sources" && apt-get source -qq "$package" >/dev/null)
}

cross_cmake() {
  cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DKELO_WINDOWS_PREFIX="$prefix" "$@" >/dev/null
}

# build_dependency NAME PACKAGE CMAKE_ARGS...: Debian's source PACKAGE
# cross-built with CMAKE_ARGS and installed into the prefix, once (the marker
# $prefix/.NAME says it is there).
build_dependency() {
  local name=$1 package=$2 src
  shift 2
  if [ -e "$prefix/.$name" ]; then return; fi
  fetch_source "$package"
  src=$(echo "$sources"/"$package"-*/)
  cross_cmake -S "$src" -B "$out/deps-build/$name" "$@"
  cmake --build "$out/deps-build/$name" --parallel "$jobs" >/dev/null
  cmake --install "$out/deps-build/$name" >/dev/null
  touch "$prefix/.$name"
}

started=$(date +%s)
build_dependency googletest googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
build_dependency libzmq zeromq3 -DCMAKE_SYSTEM_VERSION=10.0 -DZMQ_HAVE_IPC=OFF -DBUILD_SHARED=OFF \
  -DBUILD_STATIC=ON -DBUILD_TESTS=OFF -DWITH_LIBSODIUM=OFF -DENABLE_CURVE=OFF -DPOLLER=select -DWITH_LIBBSD=OFF \
  -DWITH_DOCS=OFF -DENABLE_CPACK=OFF
build_dependency fmt fmtlib -DFMT_DOC=OFF -DFMT_TEST=OFF -DBUILD_SHARED_LIBS=OFF
build_dependency spdlog spdlog -DSPDLOG_FMT_EXTERNAL=ON -DSPDLOG_BUILD_SHARED=OFF -DSPDLOG_BUILD_EXAMPLE=OFF \
  -DSPDLOG_BUILD_TESTS=OFF -DSPDLOG_BUILD_BENCH=OFF -DSPDLOG_INSTALL=ON
if [ ! -e "$prefix/.nlohmann_json" ]; then
  mkdir -p "$prefix/include" "$prefix/share/cmake"
  cp -r /usr/include/nlohmann "$prefix/include/"
  cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
  touch "$prefix/.nlohmann_json"
fi
# The tests' header-only dependencies: Eigen (their reference) and cppzmq.
if [ ! -e "$prefix/.test-headers" ]; then
  mkdir -p "$prefix/include" "$prefix/share/eigen3"
  cp -r /usr/include/eigen3 "$prefix/include/"
  cp -r /usr/share/eigen3/cmake "$prefix/share/eigen3/"
  cp /usr/include/zmq.hpp /usr/include/zmq_addon.hpp "$prefix/include/"
  touch "$prefix/.test-headers"
fi
echo "build-windows: dependencies ready in $prefix ($(( $(date +%s) - started )) s)"

# The benchmarks do not build for Windows yet; the tests build those of their
# files that do (tests/windows/test_files.cmake). The tests that compare the
# DLL with the Linux library take the Linux build in build/ (scripts/build.sh)
# when there is one.
# KELO_WINDOWS_BUILD_TYPE=Release leaves the debug information out (CI does:
# it is a third of the compile time).
cmake -S . -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE="${KELO_WINDOWS_BUILD_TYPE:-RelWithDebInfo}" \
  -DKELO_WINDOWS_PREFIX="$prefix" -DKELO_BUILD_TESTS=ON -DKELO_BUILD_EXAMPLES=ON -DKELO_BUILD_BENCH=OFF \
  -DKELO_LINUX_BUILD_DIR="$root/build" \
  ${CMAKE_CXX_COMPILER_LAUNCHER:+-DCMAKE_CXX_COMPILER_LAUNCHER="$CMAKE_CXX_COMPILER_LAUNCHER"} \
  ${CMAKE_C_COMPILER_LAUNCHER:+-DCMAKE_C_COMPILER_LAUNCHER="$CMAKE_C_COMPILER_LAUNCHER"} >/dev/null
cmake --build "$out" --parallel "$jobs" ${1:+--target "$@"}
[ $# -eq 0 ] || exit 0

# The DLL's export table is the export list's C names, and it needs the
# system's DLLs only.
tests/build/dll_exports_test.sh src/exports/kelodevice.exports "$out/kelodevice.dll"
# kelodevice.lib links an MSVC-target client of every export, which then runs
# with the DLL under Wine.
wine=$(command -v wine || command -v wine64 || echo /usr/lib/wine/wine64)
tests/build/msvc_import_library_test.sh src/exports/kelodevice.exports "$out/kelodevice.lib" \
  "$out/kelodevice.dll" "$wine"
# What a Windows client builds against: the DLL, its import libraries
# (libkelodevice.dll.a for mingw-w64, kelodevice.lib for MSVC) and the headers.
cmake --install "$out" --prefix "$out/sdk" >/dev/null
# A host of the DLL ends with the debug log on.
tests/build/dll_exit_test.sh "$out/sdk/bin/kelodevice.dll" "$out/sdk/lib/libkelodevice.dll.a" "$wine" "$out/sdk/include"
echo "build-windows: $out/kelodevice.dll; import libraries and headers in $out/sdk"
if [ $run_tests -eq 0 ]; then exit 0; fi

# A fresh prefix is made once; then one wineserver serves every test
# process (a test costs some 0.05 s instead of the 3 s of a server's start),
# and wineboot brings the prefix's services up before the tests start
# together (several first processes at once can hang on that start).
tests_started=$(date +%s)
if [ ! -e "$WINEPREFIX/system.reg" ]; then "$wine" wineboot --init >/dev/null 2>&1; fi
# The server of the checks above lingers a few seconds; -p needs it gone. A
# persistent one already up (started by hand) serves the run as it is.
timeout 10 "$wineserver" -w || true
if "$wineserver" -p >/dev/null 2>&1; then wineserver_started=1; fi
"$wine" wineboot >/dev/null 2>&1
ctest --test-dir "$out" --output-on-failure --parallel "$jobs" --timeout 180
echo "build-windows: Windows tests passed under Wine ($(( $(date +%s) - tests_started )) s)"
