#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need.
# Idempotent: packages already present are not touched, so a second run is quick.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  libspdlog-dev libfmt-dev nlohmann-json3-dev libhidapi-dev libudev-dev libcli11-dev
  libzmq3-dev cppzmq-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # scripts/ci-checks.sh: clang with its sanitizer and libFuzzer runtimes, and
  # the symbolizer for readable reports
  clang-14 libclang-rt-14-dev llvm-14
  # display helpers: X headers (the library loads the X libraries at run time),
  # the PCI id database for adapter names, and the X servers the display tests
  # start (Xvfb, Xorg with the dummy driver) with xrandr to set them up
  libx11-dev libxrandr-dev libxtst-dev libxnvctrl-dev pci.ids
  xvfb xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils
  libeigen3-dev
  # kelodev view: its web server; node and npm bundle its page at build time
  # and drive Debian's Chromium in its end-to-end test
  libcpp-httplib-dev chromium
  # the tool's man pages (from its --help), the Debian packages (cpack -G DEB
  # with dpkg-shlibdeps), and pip installing the Python module into a virtual
  # environment without the network
  help2man dpkg-dev python3-venv python3-setuptools python3-wheel
)
# Node.js may come from elsewhere than Debian (with npm inside): only a
# machine without node or npm gets Debian's packages.
if ! command -v node >/dev/null; then packages+=(nodejs); fi
if ! command -v npm >/dev/null; then packages+=(npm); fi
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present"
  exit 0
fi
echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
