#!/usr/bin/env bash
# The Windows leg: cross-builds with mingw-w64, then runs the native tests,
# the JavaScript suites and the planted-DLL check under wine with a Windows
# Node.js from the npm registry (cached in .cache/node/).
#   scripts/windows/test.sh [--node VERSION] [--keep-prefix] [--no-build]
# Exit status: 0 all passed, 1 a failure, 2 bad usage, 3 the toolchain is
# missing (scripts/README.md).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
source "$here/../matrix/versions.sh"

node_version=$BROADCAST_NODE_DEFAULT
fresh_prefix=1
build=1
while (($#)); do
  case $1 in
    --node) node_version=${2:?}; shift ;;
    --keep-prefix) fresh_prefix=0 ;;
    --no-build) build=0 ;;
    *) echo "usage: $0 [--node VERSION] [--keep-prefix] [--no-build]" >&2; exit 2 ;;
  esac
  shift
done

missing=$(win_missing_packages)
if [[ -n $missing ]]; then
  win_log "missing tools; install: apt-get install $(echo $missing)"
  exit 3
fi

started=$SECONDS
if ((build)); then
  win_build ON
fi
win_check_imports "$BROADCAST_WIN_BUILD_DIR/broadcast_events.node"
node_exe=$("$here/../matrix/fetch-node.sh" win "$node_version")

trap win_stop_prefix EXIT
if ((fresh_prefix)); then win_prepare_prefix; else win_ensure_prefix; fi

logs=$BROADCAST_WIN_BUILD_DIR/logs
mkdir -p "$logs"
failed=()

win_log "native tests under wine"
if ! win_fixed_layout ctest --test-dir "$BROADCAST_WIN_BUILD_DIR" --output-on-failure --timeout 300 \
  -j "$(nproc)"; then
  failed+=(native)
fi

runs=0
win_node_runs "$node_exe" || runs=$?
if ((runs != 0)); then
  win_log "Node.js $node_version does not start under wine"
  exit 1
fi

win_log "JavaScript suites under wine, Node.js $node_version"
win_js_suites "$node_exe" "$logs/js-$node_version.txt" || failed+=("js (Node.js $node_version)")

win_log "planted-DLL check"
mapfile -t windows_suites < <(node "$here/../suites.js" windows)
(
  cd "$BROADCAST_REPO" &&
    BROADCAST_BUILD_DIR=$(win_path "$BROADCAST_WIN_BUILD_DIR") \
      win_run "$logs/planted-dll.txt" "$node_exe" --test "${windows_suites[@]}"
) || failed+=(planted-dll)

win_log "the packed package, installed, under wine"
(
  cd "$BROADCAST_REPO" &&
    BROADCAST_PACKAGE_TARGETS=win32 BROADCAST_WIN_NODE=$node_exe \
      win_fixed_layout node --test test/package/pack.test.js
) || failed+=(package)

win_log "done in $((SECONDS - started)) s"
if ((${#failed[@]})); then
  win_log "FAILED: ${failed[*]}"
  exit 1
fi
win_log "all Windows checks passed"
