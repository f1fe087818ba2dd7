#!/usr/bin/env bash
# The shared library loads the X libraries when a display helper first needs
# them: no link-time dependency, so a process without them (or without a
# display) still loads it.
set -eu
lib=$1
needed=$(readelf -d "$lib" | awk '/\(NEEDED\)/ {print $NF}' | tr -d '[]')
bad=$(grep -E '^lib(X11|Xrandr|Xtst|XNVCtrl|Xext|Xrender|xcb|drm|pci)[.-]' <<<"$needed" || true)
if [ -n "$bad" ]; then
  echo "libkelodevice.so needs display libraries at link time:"; echo "$bad"; exit 1
fi
grep -q '^libc\.so' <<<"$needed" || { echo "readelf listed nothing: $needed"; exit 1; }
echo "no display library among: $(tr '\n' ' ' <<<"$needed")"
