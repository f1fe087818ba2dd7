#!/usr/bin/env bash
# kelodev view's web server under clients that misbehave: run_view_server_test.sh KELODEV
# Exit 77 (skipped, with the reason) without node. Needs neither the built
# page nor a browser.
set -euo pipefail
command -v node >/dev/null || { echo "SKIP: node is not installed (scripts/install-deps.sh installs it)"; exit 77; }
exec node "$(dirname "$0")/view_server_test.cjs" "$1"
