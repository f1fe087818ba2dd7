#!/usr/bin/env bash
# kelodev view end to end in headless Chromium: run_view_test.sh KELODEV NODE_MODULES
# Exit 77 (skipped, with the reason) without node, the page's packages, the
# built page or Chromium.
set -euo pipefail
kelodev=$1
node_modules=${2:-}
skip() { echo "SKIP: $*"; exit 77; }

command -v node >/dev/null || skip "node is not installed (scripts/install-deps.sh installs it)"
[ -n "$node_modules" ] && [ -d "$node_modules/playwright-core" ] ||
  skip "the viewer's node packages are not installed (node and npm at build time build them)"
[ -f "$(dirname "$kelodev")/viewer/index.html" ] || skip "the viewer page is not built"
chromium=${KELO_CHROMIUM:-$(command -v chromium || true)}
[ -z "$chromium" ] && [ -x /usr/bin/chromium ] && chromium=/usr/bin/chromium
[ -n "$chromium" ] || skip "Chromium is not installed (scripts/install-deps.sh installs Debian's chromium)"

NODE_PATH=$node_modules exec node "$(dirname "$0")/view_test.cjs" "$kelodev" "$chromium"
