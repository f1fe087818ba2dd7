#!/usr/bin/env bash
# The package as a user gets it: `cmake --install` into a staging prefix, the
# installed tool run without LD_LIBRARY_PATH, the C example built against the
# prefix through pkg-config and through find_package (the C++ example too),
# each run on a recording, and the installed Python module loading the
# installed library.
#   install_test.sh BUILD_DIR SOURCE_DIR PYTHON3   (CC, CXX, KELO_VERSION, KELO_SOVERSION from ctest)
set -euo pipefail
build=$1 source=$2 python=$3
cc=${CC:-cc} cxx=${CXX:-c++}
unset LD_LIBRARY_PATH
fail() { echo "FAIL: $*"; exit 1; }

prefix=$PWD/prefix
cmake --install "$build" --prefix "$prefix" >install.log || { cat install.log; fail "cmake --install"; }

pc=$(find "$prefix" -name kelodevice.pc)
config=$(find "$prefix" -name kelodeviceConfig.cmake)
[ -n "$pc" ] || fail "no kelodevice.pc"
[ -n "$config" ] && [ -f "$(dirname "$config")/kelodeviceConfigVersion.cmake" ] || fail "no CMake package"
libdir=$(dirname "$(dirname "$pc")")
real=$libdir/libkelodevice.so.$KELO_VERSION
[ -f "$real" ] && [ ! -L "$real" ] || fail "no $real"
[ "$(readlink "$libdir/libkelodevice.so.$KELO_SOVERSION")" = "libkelodevice.so.$KELO_VERSION" ] || fail "SONAME link"
[ -L "$libdir/libkelodevice.so" ] || fail "no development link"
soname=$(readelf -d "$real" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libkelodevice.so.$KELO_SOVERSION" ] || fail "SONAME is '$soname'"
for header in kelodevice.h kelo_version.h kelo_data.h kelo_interfaces.h; do
  [ -f "$prefix/include/kelo/$header" ] || fail "no header $header"
done
grep -q "#define KELO_VERSION_STRING \"$KELO_VERSION\"" "$prefix/include/kelo/kelo_version.h" || fail "version header"
[ -f "$prefix/lib/udev/rules.d/69-kelodevice.rules" ] || fail "no udev rule"

# The tool runs from the prefix as installed and writes the recording the clients play.
"$prefix/bin/kelodev" simulate --out kit.raw --seconds 1 >/dev/null || fail "installed kelodev"
records=$(( $(stat -c %s kit.raw) / 66 ))

expect_replay() {  # program...
  local out
  out=$("$@" kit.raw) || fail "$1 exit $?: $out"
  grep -q "^records $records " <<<"$out" || fail "$1 saw: $out"
}

# pkg-config (the run-time path of the prefix is the client's own business).
export PKG_CONFIG_PATH=$(dirname "$pc")
[ "$(pkg-config --modversion kelodevice)" = "$KELO_VERSION" ] || fail "pkg-config --modversion"
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Werror -o client_pc "$source/examples/c/kelo_client.c" \
  $(pkg-config --cflags --libs kelodevice) -Wl,-rpath,"$libdir" || fail "build through pkg-config"
ldd client_pc | grep >/dev/null "libkelodevice.so.$KELO_SOVERSION => $libdir/" || fail "client_pc links $(ldd client_pc | grep kelo)"
expect_replay ./client_pc

# CMake, with the prefix as the only hint.
for example in c cpp; do
  cmake -S "$source/examples/$example" -B "build-$example" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >"configure-$example.log" \
    || { cat "configure-$example.log"; fail "configure examples/$example"; }
  cmake --build "build-$example" >"build-$example.log" || { cat "build-$example.log"; fail "build examples/$example"; }
done
expect_replay build-c/kelo_client
expect_replay build-cpp/kelo_listener

# A version the package does not satisfy is refused.
mkdir -p wrong && cat >wrong/CMakeLists.txt <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(wrong NONE)
find_package(kelodevice 99 REQUIRED)
CMAKE
if cmake -S wrong -B build-wrong -DCMAKE_PREFIX_PATH="$prefix" >/dev/null 2>&1; then fail "find_package(kelodevice 99) succeeded"; fi

pythondir=$(dirname "$(find "$prefix" -path '*/kelodevice/__init__.py')")
out=$(cd / && env -u KELODEVICE_LIBRARY PYTHONPATH="$(dirname "$pythondir")" PYTHONDONTWRITEBYTECODE=1 "$python" -c \
  'import kelodevice; print(kelodevice.library_path()); print(kelodevice.version())') || fail "installed Python module: $out"
[ "$(sed -n 2p <<<"$out")" = "$KELO_VERSION" ] || fail "Python module version: $out"
[ "$(realpath "$(sed -n 1p <<<"$out")")" = "$(realpath "$libdir/libkelodevice.so.$KELO_SOVERSION")" ] \
  || fail "the installed module loaded $(sed -n 1p <<<"$out")"
echo "package ok"
