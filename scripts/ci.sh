#!/usr/bin/env bash
# The one CI entry point (.ci/run calls it). Installs what the build and the
# tests need (scripts/packages.sh), then runs the legs in order and prints
# how long each took:
#   main     npm ci, npm run build, npm test (native tests, the JavaScript
#            suites and the Windows leg under wine)
#   matrix   the JavaScript suites on Node.js 18 to 24, Linux and wine (after
#            main, without the version main ran), then in Bun and Deno (a
#            Windows build of either that wine cannot start is NOT RUN)
#   asan     AddressSanitizer, UBSan and LeakSanitizer (scripts/sanitize.sh)
#   tsan     ThreadSanitizer (scripts/sanitize.sh)
#   stress   the stress suites in their CI sizes (BROADCAST_STRESS=ci)
#   scripts/ci.sh [LEG...]    (default: all, in this order)
# Goes on after a failed leg; exits 1 when any leg failed. Where the Windows
# leg is required (scripts/test.js owns that policy: in CI), a Windows
# toolchain that cannot be installed or used fails the run; elsewhere the
# legs that need it are reported NOT RUN. Exit statuses of the scripts it
# calls: scripts/README.md.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

all_legs=(main matrix asan tsan stress)
legs=("$@")
((${#legs[@]})) || legs=("${all_legs[@]}")
for leg in "${legs[@]}"; do
  [[ " ${all_legs[*]} " == *" $leg "* ]] || { echo "usage: $0 [${all_legs[*]}]" >&2; exit 2; }
done

log() { printf '[ci] %s\n' "$*" >&2; }
# Whether the Windows leg is required: scripts/test.js decides. When it
# cannot be asked, the strict answer.
windows_required() {
  local status=0
  node scripts/test.js --windows-required || status=$?
  ((status <= 1)) || { log "scripts/test.js --windows-required failed ($status): taken as required"; return 0; }
  return "$status"
}

# Node.js tarballs and the cross-built GoogleTest outlive the clone.
export BROADCAST_CACHE_DIR=${BROADCAST_CACHE_DIR:-$HOME/.cache/broadcast-events}

packages_install linux || { log "FAILED: the build's packages could not be installed"; exit 1; }
windows_toolchain=1
if ! packages_install windows; then
  if windows_required; then
    log "FAILED: the Windows toolchain (mingw-w64, wine) could not be installed"
    exit 1
  fi
  log "the Windows toolchain (mingw-w64, wine) is not installed: its legs are NOT RUN"
  windows_toolchain=0
fi

# A leg that needs the Windows toolchain: 3 from it means the toolchain is
# not usable here, a failure in CI.
toolchain_status() {
  local status=$1
  if ((status == 3)) && windows_required; then
    log "FAILED: the Windows toolchain is not usable on this machine"
    return 1
  fi
  return "$status"
}

# (Chained with &&: set -e does not hold inside a function called in a test.)
leg_main() {
  local skip=1
  ((windows_toolchain)) && skip=0
  npm ci --no-audit --no-fund && npm run build &&
    if ((skip)); then BROADCAST_SKIP_WINDOWS=1 npm test; else npm test; fi
}
leg_matrix() {
  ((windows_toolchain)) || { log "matrix: NOT RUN (no Windows toolchain)"; return 3; }
  [[ -d node_modules/node-api-headers ]] || npm ci --no-audit --no-fund || return 1
  local status=0
  if [[ " ${legs[*]} " != *" main "* ]]; then
    bash scripts/matrix/run.sh || status=$?
    toolchain_status "$status"
    return
  fi
  # After main, which ran the suites on this machine's node and, under wine,
  # on the default Windows Node.js, and built both trees: the other versions.
  local matrix_legs=() v system_major
  source scripts/matrix/versions.sh
  system_major=$(node -p 'process.versions.node.split(".")[0]')
  for v in "${BROADCAST_NODE_VERSIONS[@]}"; do
    [[ ${v%%.*} == "$system_major" ]] || matrix_legs+=("linux:$v")
  done
  for v in "${BROADCAST_NODE_VERSIONS[@]}"; do
    [[ $v == "$BROADCAST_NODE_DEFAULT" ]] || matrix_legs+=("win:$v")
  done
  for v in "${BROADCAST_BUN_VERSIONS[@]}"; do matrix_legs+=("bun:$v"); done
  for v in "${BROADCAST_DENO_VERSIONS[@]}"; do matrix_legs+=("deno:$v"); done
  for v in "${BROADCAST_BUN_VERSIONS[@]}"; do matrix_legs+=("win-bun:$v"); done
  for v in "${BROADCAST_DENO_VERSIONS[@]}"; do matrix_legs+=("win-deno:$v"); done
  BROADCAST_MATRIX_NO_BUILD=1 bash scripts/matrix/run.sh "${matrix_legs[@]}" || status=$?
  toolchain_status "$status"
}
leg_asan() { bash scripts/sanitize.sh asan --stress; }
leg_tsan() { bash scripts/sanitize.sh tsan --stress; }
leg_stress() {
  [[ -f build/broadcast-config.json ]] || { npm ci --no-audit --no-fund && npm run build; }
  BROADCAST_STRESS=ci node scripts/test.js --stress
}

started=$SECONDS
passed=0 failed=0 summary=()
for leg in "${legs[@]}"; do
  log "leg $leg"
  leg_start=$SECONDS
  status=0
  "leg_$leg" || status=$?
  seconds=$((SECONDS - leg_start))
  if ((status == 0)); then
    passed=$((passed + 1))
    summary+=("$(printf '%-8s passed   %5d s' "$leg" "$seconds")")
  else
    failed=$((failed + 1))
    summary+=("$(printf '%-8s FAILED(%d) %3d s' "$leg" "$status" "$seconds")")
  fi
done
printf '\n'
printf '%s\n' "${summary[@]}"
printf 'total %d s\n' "$((SECONDS - started))"
printf 'legs: %d passed, %d failed\n' "$passed" "$failed"
((failed == 0))
