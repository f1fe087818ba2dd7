#!/usr/bin/env bash
# kelodevice.lib is an import library that an MSVC-style linker takes: a
# client compiled for the MSVC target (clang) that imports every C name of
# the export list links with lld-link against it, and its import table names
# kelodevice.dll for each of them. With a Wine given, the client also runs:
# the loader then resolves every import in the DLL beside it.
#   msvc_import_library_test.sh EXPORT_LIST IMPORT_LIB [DLL WINE]
set -euo pipefail
list=$1 lib=$2 dll=${3:-} wine=${4:-}
fail() { echo "FAIL: $*"; exit 1; }
clang=$(command -v clang-14 || command -v clang) || fail "no clang"
linker=$(command -v lld-link-14 || command -v lld-link) || fail "no lld-link"
objdump=x86_64-w64-mingw32-objdump
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

names=$(grep -E '^[A-Za-z_][A-Za-z0-9_]*[[:space:]]*$' "$list" | sed 's/[[:space:]]//g')
[ -n "$names" ] || fail "no C names in $list"
{
  # Only the names matter to the linker: each is imported as a function.
  while read -r name; do echo "__declspec(dllimport) void $name(void);"; done <<<"$names"
  echo "void* const imports[] = {"
  while read -r name; do echo "    (void*)&$name,"; done <<<"$names"
  echo "};"
  echo "int mainCRTStartup(void) { for (unsigned i = 0; i < sizeof imports / sizeof *imports; ++i) if (!imports[i]) return 1; return 0; }"
} >"$work/client.c"
"$clang" --target=x86_64-pc-windows-msvc -O0 -c "$work/client.c" -o "$work/client.obj"
"$linker" /nologo /entry:mainCRTStartup /subsystem:console /nodefaultlib /out:"$work/client.exe" \
  "$work/client.obj" "$lib"

imported=$("$objdump" -p "$work/client.exe" |
  awk '/DLL Name:/ {dll=$3} dll == "kelodevice.dll" && NF == 3 && $1 ~ /^[0-9a-f]+$/ {print $3}' | sort)
missing=$(comm -23 <(sort <<<"$names") <(echo "$imported"))
[ -z "$missing" ] || { echo "not imported from kelodevice.dll:"; echo "$missing"; fail "import library $lib"; }

if [ -n "$wine" ]; then
  cp "$dll" "$work/"
  "$wine" "$work/client.exe" || fail "the client linked against $lib does not start with $dll"
fi
echo "an MSVC-target client imports the $(wc -l <<<"$names") names through $lib${wine:+ and runs with the DLL}"
