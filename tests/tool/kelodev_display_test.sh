#!/usr/bin/env bash
# kelodev display end to end: without a display, then on an Xvfb it starts,
# with the adapters of a laid-out sysfs tree. Exit 77 (skipped) without Xvfb.
set -euo pipefail
kelodev=$1
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p sys/class/drm/card0/device sys/class/drm/card0/card0-HDMI-A-1
echo 0x10de > sys/class/drm/card0/device/vendor
echo 0x2206 > sys/class/drm/card0/device/device
echo connected > sys/class/drm/card0/card0-HDMI-A-1/status
printf '10de  NVIDIA Corporation\n\t2206  GA102 [GeForce RTX 3080]\n' > pci.ids

out=$(env -u DISPLAY "$kelodev" display --sysfs sys --pci-ids pci.ids 2>&1) || fail "display without X: $out"
grep -q '^X display      none (DISPLAY is not set)$' <<<"$out" || fail "no display: $out"
grep -q '^headset        not found$' <<<"$out" || fail "no display: $out"
grep -q '^  card0  "NVIDIA Corporation GA102 \[GeForce RTX 3080\]"  connected: HDMI-A-1$' <<<"$out" || fail "adapters: $out"
rc=0
out=$(env -u DISPLAY "$kelodev" display --move 2>&1) || rc=$?
[ "$rc" -eq 1 ] || fail "a failed --move exits with 1, not $rc"
grep -q '^move           not done' <<<"$out" || fail "--move says no result: $out"

command -v Xvfb >/dev/null || { echo "SKIP: no Xvfb for the rest"; exit 77; }
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>displayfd 2>xvfb.log &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s displayfd ] && break; sleep 0.05; done
[ -s displayfd ] || fail "Xvfb did not start: $(cat xvfb.log)"
export DISPLAY=":$(head -1 displayfd)"

out=$("$kelodev" display --sysfs sys --pci-ids pci.ids 2>&1) || fail "display: $out"
grep -q "^X display      $DISPLAY\$" <<<"$out" || fail "display name: $out"
grep -q '^outputs        1 connected' <<<"$out" || fail "outputs: $out"
grep -Eq '^  0 screen +monitor - +1280x1024\+0\+0 +modes 1280x1024$' <<<"$out" || fail "the output: $out"
grep -q '^NV-CONTROL     absent$' <<<"$out" || fail "NV-CONTROL: $out"

rc=0
out=$("$kelodev" display --reset-mode 2>&1) || rc=$?
[ "$rc" -eq 1 ] && grep -q '^Not Find VRGlass$' <<<"$out" || fail "--reset-mode ($rc): $out"
grep -q '^reset mode     not done: no headset' <<<"$out" || fail "--reset-mode says no result: $out"
rc=0
out=$("$kelodev" display --vsync off 2>&1) || rc=$?
[ "$rc" -eq 1 ] && grep -q '^vsync off       not set' <<<"$out" || fail "--vsync off ($rc): $out"
echo "kelodev display ok"
