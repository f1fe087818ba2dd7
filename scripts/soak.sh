#!/usr/bin/env bash
# The soak (docs/testing.md): frames of every kind, with faults, through the
# whole library at full speed, every counter checked after every batch,
# resident memory at the start and the end. Builds it into build/
# (scripts/build.sh, release with debug info) and runs it.
#   scripts/soak.sh         ten million frames (what CI runs)
#   scripts/soak.sh 3600    for a time instead: seconds, or 90m, 1h
#   KELO_SOAK_SEED=N        another mix of frames and faults
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -gt 0 ]; then
  if ! [[ $1 =~ ^([0-9]+)([smh]?)$ ]] || [ "${BASH_REMATCH[1]}" -eq 0 ]; then
    echo "usage: scripts/soak.sh [duration: whole seconds, or with s, m or h]" >&2
    exit 2
  fi
  case ${BASH_REMATCH[2]} in
    h) seconds=$(( BASH_REMATCH[1] * 3600 )) ;;
    m) seconds=$(( BASH_REMATCH[1] * 60 )) ;;
    *) seconds=${BASH_REMATCH[1]} ;;
  esac
  export KELO_SOAK_SECONDS=$seconds
fi
scripts/build.sh kelo_soak
exec build/tests/kelo_soak
