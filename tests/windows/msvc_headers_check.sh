#!/usr/bin/env bash
# Every public header compiles on its own as C and as C++ with clang for the
# MSVC target (-fsyntax-only, warnings as errors): MSVC's type sizes (a
# 32-bit long, a 16-bit wchar_t), its record layout under the headers'
# static_asserts, __declspec(dllimport), no GCC-only construct. There is no
# MSVC SDK here: mingw-w64's C headers (declared for MSVC's runtime) and the
# C++ library headers stand in for the system's.
#   msvc_headers_check.sh INCLUDE_DIR GENERATED_INCLUDE_DIR [SYSTEM_INCLUDE_DIR...]
set -euo pipefail
include=$1 generated=$2
shift 2
fail() { echo "FAIL: $*"; exit 1; }
clang=$(command -v clang-14 || command -v clang) || fail "no clang"
system=()
for dir in "$@"; do system+=(-isystem "$dir"); done
status=0 count=0
for header in "$include"/kelo/*.h; do
  name=kelo/$(basename "$header")
  for language in c c++; do
    if [ $language = c ]; then standard=-std=c11; else standard=-std=c++17; fi
    if ! echo "#include <$name>" | "$clang" --target=x86_64-pc-windows-msvc -fsyntax-only -Wall -Wextra -Werror \
        -D__STRICT_ANSI__ $standard -I"$include" -I"$generated" "${system[@]}" -x $language -; then
      echo "$name does not compile as $language for the MSVC target"
      status=1
    fi
    count=$((count + 1))
  done
done
[ $status -eq 0 ] || fail "public headers for the MSVC target"
echo "$((count / 2)) public headers compile as C and as C++ for the MSVC target"
