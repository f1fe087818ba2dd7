#!/usr/bin/env bash
# The library's sources outside the OS folders are OS-neutral: no header of an
# OS's interface is included there, and no #if asks which OS it is. POSIX
# headers belong in a posix folder (src/platform/posix, src/transport/posix)
# and src/display/x11, X11 headers in
# src/display/x11, Windows headers in a win32 folder (src/CMakeLists.txt
# compiles the folders of the OS it builds for).
#   os_headers_test.sh SOURCE_DIR
set -euo pipefail
src=$1/src
fail() { echo "FAIL: $*"; exit 1; }
[ -d "$src/platform" ] || fail "no $src/platform"

posix='unistd\.h|fcntl\.h|sys/[a-z_/]+\.h|pthread\.h|arpa/[a-z_]+\.h|netinet/[a-z_]+\.h|net/[a-z_]+\.h|netdb\.h|dlfcn\.h|poll\.h|linux/[a-z_/]+\.h|execinfo\.h|dirent\.h|termios\.h|semaphore\.h|sched\.h|spawn\.h|pwd\.h|grp\.h|ifaddrs\.h|libgen\.h|glob\.h|syslog\.h|strings\.h|elf\.h|link\.h|mqueue\.h'
x11='X11/[A-Za-z_/]+\.h|NVCtrl/[A-Za-z_]+\.h|xf86drm(Mode)?\.h'
win32='windows\.h|winsock2?\.h|ws2tcpip\.h|iphlpapi\.h|shlobj\.h|dbghelp\.h|setupapi\.h|hidsdi\.h|dxgi[0-9_]*\.h|psapi\.h|io\.h|direct\.h'
os_macros='_WIN32|_WIN64|WIN32|__linux__|__linux|__unix__|__unix|__APPLE__|__MACH__|_MSC_VER|__MINGW32__|__MINGW64__|__CYGWIN__|_POSIX_VERSION|__FreeBSD__'

found=0
# includes_outside PATTERN WHAT ALLOWED_FOLDER...: an include of PATTERN in a
# source outside every allowed folder fails.
includes_outside() {
  local pattern=$1 what=$2
  shift 2
  local excluded=()
  for folder in "$@"; do excluded+=(-not -path "$src/$folder/*"); done
  local hits
  hits=$(find "$src" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) "${excluded[@]}" -print0 |
    xargs -0 grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<($pattern)>" || true)
  if [ -n "$hits" ]; then
    echo "$what outside ${*}:"
    echo "$hits"
    found=1
  fi
}
includes_outside "$posix" "POSIX headers" '*/posix' display/x11
includes_outside "$x11" "X11 headers" display/x11
includes_outside "$win32" "Windows headers" '*/win32'

hits=$(find "$src" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -not -path '*/posix/*' \
  -not -path '*/x11/*' -not -path '*/win32/*' -print0 |
  xargs -0 grep -nE "^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif)\b.*\b($os_macros)\b" || true)
if [ -n "$hits" ]; then
  echo "#if on the OS outside the OS folders:"
  echo "$hits"
  found=1
fi

[ $found -eq 0 ] || fail "OS-specific code outside the OS folders (see above)"
echo "no OS header or OS #if outside the OS folders of $src"
