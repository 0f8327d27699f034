#!/usr/bin/env bash
# Builds the addon alone, in Release, for Linux x64 and (cross, mingw-w64)
# for Windows x64, and writes
#   prebuilds/linux-x64/broadcast_events.node
#   prebuilds/win32-x64/broadcast_events.node
# and beside each the simulator of the vendor library with its control module
# (broadcast-simulator.so / .dll, broadcast-simulator-control.node), for
# require('lighting-broadcast/simulator').
# Each is loaded once as a check (the Windows one under wine when it is
# there). --linux-only / --windows-only build one of the two.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"

linux=1 windows=1
for arg in "$@"; do
  case $arg in
    --linux-only) windows=0 ;;
    --windows-only) linux=0 ;;
    *) echo "usage: $0 [--linux-only|--windows-only]" >&2; exit 2 ;;
  esac
done

log() { printf '[prebuild] %s\n' "$*" >&2; }

[[ -d node_modules/node-api-headers ]] || { log "run npm ci first"; exit 1; }

# Loading it must give the four functions, and 998 without the library.
SMOKE='const m = require(process.argv[1]);
const names = Object.keys(m).sort().join();
if (names !== "Init,RegisterEventNotification,UnInit,UnRegisterEventNotification") throw new Error(names);
const r = m.Init();
if (r !== 998) throw new Error("Init gave " + r);
console.log("loads; Init() without the library: " + r);'

if ((linux)); then
  dir=$repo/build-prebuild-linux
  log "Linux x64 in $dir"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBROADCAST_BUILD_TESTS=OFF >"$dir.log" 2>&1 ||
    { cat "$dir.log" >&2; exit 1; }
  cmake --build "$dir" --target broadcast_events broadcast_simulator_package broadcast_simulator_control
  rm -f "$dir.log"
  mkdir -p prebuilds/linux-x64
  strip --strip-unneeded -o prebuilds/linux-x64/broadcast_events.node "$dir/broadcast_events.node"
  cp "$dir/broadcast_events.json" prebuilds/linux-x64/
  for file in broadcast-simulator.so broadcast-simulator-control.node; do
    strip --strip-unneeded -o "prebuilds/linux-x64/$file" "$dir/$file"
  done
  if readelf -d prebuilds/linux-x64/broadcast_events.node | grep NEEDED | grep -qi node; then
    log "the Linux addon is linked to node"; exit 1
  fi
  # Run from an empty folder so that no build's library is found.
  (cd "$(mktemp -d)" && LD_LIBRARY_PATH= node -e "$SMOKE" "$repo/prebuilds/linux-x64/broadcast_events.node") |
    sed 's/^/[prebuild] linux-x64: /'
fi

if ((windows)); then
  export BROADCAST_WIN_BUILD_DIR=$repo/build-prebuild-win
  source scripts/windows/common.sh
  source scripts/matrix/versions.sh
  log "Windows x64 in $BROADCAST_WIN_BUILD_DIR"
  bash scripts/windows/build.sh --no-tests
  mkdir -p prebuilds/win32-x64
  x86_64-w64-mingw32-strip --strip-unneeded -o prebuilds/win32-x64/broadcast_events.node \
    "$BROADCAST_WIN_BUILD_DIR/broadcast_events.node"
  cp "$BROADCAST_WIN_BUILD_DIR/broadcast_events.json" prebuilds/win32-x64/
  win_check_imports prebuilds/win32-x64/broadcast_events.node
  for file in broadcast-simulator.dll broadcast-simulator-control.node; do
    x86_64-w64-mingw32-strip --strip-unneeded -o "prebuilds/win32-x64/$file" "$BROADCAST_WIN_BUILD_DIR/$file"
    win_check_imports "prebuilds/win32-x64/$file"
  done
  if [[ -z $(win_missing_packages) ]]; then
    node_exe=$(scripts/matrix/fetch-node.sh win "$BROADCAST_NODE_DEFAULT")
    trap win_stop_prefix EXIT
    win_ensure_prefix
    win_run "$BROADCAST_WIN_BUILD_DIR/smoke.txt" "$node_exe" -e "$SMOKE" \
      "$(win_path prebuilds/win32-x64/broadcast_events.node)" | sed 's/^/[prebuild] win32-x64: /'
  else
    log "win32-x64: wine is not here; not loaded"
  fi
fi
ls -l prebuilds/*/broadcast_events.node prebuilds/*/broadcast-simulator*
