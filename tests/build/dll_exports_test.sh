#!/usr/bin/env bash
# The Windows DLL exports exactly the C names of the library's export list
# (src/exports/kelodevice.exports), undecorated, and its "msvc" names (the
# value types' members as MSVC clients call them), and nothing else, and needs
# no DLL of the compiler's runtime or of a dependency (those are linked in
# statically; the system's DLLs are all it imports).
#   dll_exports_test.sh EXPORT_LIST DLL [OBJDUMP]
set -euo pipefail
list=$1 dll=$2 objdump=${3:-x86_64-w64-mingw32-objdump}
fail() { echo "FAIL: $*"; exit 1; }
[ -f "$dll" ] || fail "no $dll"

c_names=$(grep -E '^[A-Za-z_][A-Za-z0-9_]*[[:space:]]*$' "$list" | sed 's/[[:space:]]//g')
[ -n "$c_names" ] || fail "no C names in $list"
msvc_names=$(sed -n 's/^msvc[[:space:]]\{1,\}\([^[:space:]]*\).*/\1/p' "$list")
expected=$(printf '%s\n%s\n' "$c_names" "$msvc_names" | sed '/^$/d' | LC_ALL=C sort)
table=$("$objdump" -p "$dll")
# The name pointer table: "\t[   3] CreatKeloContext".
exported=$(awk '/^\[Ordinal\/Name Pointer\] Table/ {inside=1; next}
                inside && /^[[:space:]]*$/ {inside=0}
                inside && /^[[:space:]]*\[ *[0-9]+\]/ {print $NF}' <<<"$table" | LC_ALL=C sort)
[ -n "$exported" ] || fail "$dll has no export table"

status=0
missing=$(LC_ALL=C comm -23 <(echo "$expected") <(echo "$exported"))
extra=$(LC_ALL=C comm -13 <(echo "$expected") <(echo "$exported"))
if [ -n "$missing" ]; then echo "missing exports:"; echo "$missing"; status=1; fi
if [ -n "$extra" ]; then echo "exports not in $list:"; echo "$extra" | head -20; status=1; fi

runtime=$(awk '/DLL Name:/ {print $3}' <<<"$table" | grep -iE '^lib' || true)
if [ -n "$runtime" ]; then echo "imports DLLs that are not the system's:"; echo "$runtime"; status=1; fi

[ $status -eq 0 ] || fail "the export table of $dll differs from $list"
echo "$dll exports the $(wc -l <<<"$expected") names of $list ($(grep -c . <<<"$msvc_names" || true) under MSVC's names) and imports system DLLs only"
