#!/usr/bin/env bash
# The value types' members under MSVC's names: the MSVC-target object of
# the DLL defines exactly the export list's "msvc" names (a member added to
# the header and not to the list, or the reverse, fails here), and the test's
# MSVC-target caller imports every one of them from the DLL.
#   msvc_members_check.sh EXPORT_LIST MEMBERS_OBJECT CALLER_OBJECT
set -euo pipefail
list=$1 members=$2 caller=$3
fail() { echo "FAIL: $*"; exit 1; }
nm=$(command -v llvm-nm-14 || command -v llvm-nm) || fail "no llvm-nm"
listed=$(sed -n 's/^msvc[[:space:]]\{1,\}\([^[:space:]]*\).*/\1/p' "$list" | LC_ALL=C sort)
[ -n "$listed" ] || fail "no msvc names in $list"
# Members only: the constants' COMDATs (__real@..., __xmm@...) are no members.
defined=$("$nm" --defined-only --extern-only "$members" | awk '$3 ~ /^\?/ {print $3}' | LC_ALL=C sort)
imported=$("$nm" --undefined-only "$caller" | awk '{print $NF}' | sed -n 's/^__imp_//p' | LC_ALL=C sort)
status=0
if [ "$listed" != "$defined" ]; then
  echo "the members object and $list differ:"
  diff <(echo "$listed") <(echo "$defined") || true
  status=1
fi
uncalled=$(LC_ALL=C comm -23 <(echo "$listed") <(echo "$imported"))
if [ -n "$uncalled" ]; then echo "not called by the MSVC-target caller:"; echo "$uncalled"; status=1; fi
[ $status -eq 0 ] || fail "MSVC members"
echo "$(wc -l <<<"$listed") members under MSVC's names, defined once and each called"
