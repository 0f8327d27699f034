#!/usr/bin/env bash
# Cross-builds the Windows tree with mingw-w64 into build-win/ (or
# $BROADCAST_WIN_BUILD_DIR). --no-tests builds the addon alone.
set -euo pipefail
source "$(dirname "$0")/common.sh"

tests=ON
for arg in "$@"; do
  case $arg in
    --no-tests) tests=OFF ;;
    *) echo "usage: $0 [--no-tests]" >&2; exit 2 ;;
  esac
done

missing=$(win_missing_packages)
if [[ -n $missing ]]; then
  win_log "missing tools; install: apt-get install $(echo $missing)"
  exit 3
fi
win_build "$tests"
win_check_imports "$BROADCAST_WIN_BUILD_DIR/broadcast_events.node"
