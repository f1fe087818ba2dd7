#!/usr/bin/env bash
# The Windows DLL exports exactly the C names of the library's export list
# (src/exports/kelodevice.exports), undecorated, and nothing else, and needs
# no DLL of the compiler's runtime or of a dependency (those are linked in
# statically; the system's DLLs are all it imports).
#   dll_exports_test.sh EXPORT_LIST DLL [OBJDUMP]
set -euo pipefail
list=$1 dll=$2 objdump=${3:-x86_64-w64-mingw32-objdump}
fail() { echo "FAIL: $*"; exit 1; }
[ -f "$dll" ] || fail "no $dll"

expected=$(grep -E '^[A-Za-z_][A-Za-z0-9_]*[[:space:]]*$' "$list" | sed 's/[[:space:]]//g' | sort)
[ -n "$expected" ] || fail "no C names in $list"
table=$("$objdump" -p "$dll")
# The name pointer table: "\t[   3] CreatKeloContext".
exported=$(awk '/^\[Ordinal\/Name Pointer\] Table/ {inside=1; next}
                inside && /^[[:space:]]*$/ {inside=0}
                inside && /^[[:space:]]*\[ *[0-9]+\]/ {print $NF}' <<<"$table" | sort)
[ -n "$exported" ] || fail "$dll has no export table"

status=0
missing=$(comm -23 <(echo "$expected") <(echo "$exported"))
extra=$(comm -13 <(echo "$expected") <(echo "$exported"))
if [ -n "$missing" ]; then echo "missing exports:"; echo "$missing"; status=1; fi
if [ -n "$extra" ]; then echo "exports not in $list:"; echo "$extra" | head -20; status=1; fi

runtime=$(awk '/DLL Name:/ {print $3}' <<<"$table" | grep -iE '^lib' || true)
if [ -n "$runtime" ]; then echo "imports DLLs that are not the system's:"; echo "$runtime"; status=1; fi

[ $status -eq 0 ] || fail "the export table of $dll differs from $list"
echo "$dll exports the $(wc -l <<<"$expected") names of $list and imports system DLLs only"
