#!/usr/bin/env bash
# Runs the JavaScript suites on several Node.js versions: on Linux against
# the Linux build (build/), and under wine against the Windows build
# (build-win/); and in the other Node-API hosts, Bun and Deno (through
# host-tests.cjs, with the skip list host-skips.cjs). Node.js, Bun and Deno
# builds come from the npm registry, cached in .cache/.
#   scripts/matrix/run.sh [LEG...]
# A leg is linux:system, linux:VERSION, win:VERSION, bun:VERSION,
# deno:VERSION, win-bun:VERSION or win-deno:VERSION; without legs, every
# version in versions.sh on both platforms (Linux 20 is the system node when
# that is a 20.x), then Bun and Deno on Linux and under wine. A host that
# cannot start here (status 4 of win_node_runs, or a Windows host wine cannot
# load) is reported NOT RUN and not counted. Prints a table; exits 1 when any
# leg failed, 2 on bad usage, 3 when the Windows toolchain is missing
# (scripts/README.md).
#   BROADCAST_LINUX_BUILD_DIR  Linux build to test (default build/)
#   BROADCAST_MATRIX_NO_BUILD=1  use the builds as they are
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
source "$here/versions.sh"
source "$repo/scripts/windows/common.sh"

linux_build=${BROADCAST_LINUX_BUILD_DIR:-$repo/build}
logs=$repo/build-matrix-logs
mkdir -p "$logs"

legs=("$@")
if ((${#legs[@]} == 0)); then
  system_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo none)
  for v in "${BROADCAST_NODE_VERSIONS[@]}"; do
    if [[ ${v%%.*} == "$system_major" ]]; then legs+=(linux:system); else legs+=("linux:$v"); fi
  done
  for v in "${BROADCAST_NODE_VERSIONS[@]}"; do legs+=("win:$v"); done
  for v in "${BROADCAST_BUN_VERSIONS[@]}"; do legs+=("bun:$v"); done
  for v in "${BROADCAST_DENO_VERSIONS[@]}"; do legs+=("deno:$v"); done
  for v in "${BROADCAST_BUN_VERSIONS[@]}"; do legs+=("win-bun:$v"); done
  for v in "${BROADCAST_DENO_VERSIONS[@]}"; do legs+=("win-deno:$v"); done
fi

# On Linux, with the host policies (test/hosts) beside them; Bun and Deno
# run them less their skip list.
mapfile -t host_suites < <(node "$repo/scripts/suites.js" js hosts)
host_runner=(scripts/matrix/host-tests.cjs --skip-list scripts/matrix/host-skips.cjs)

need_linux=0 need_win=0
for leg in "${legs[@]}"; do
  case $leg in
    linux:* | bun:* | deno:*) need_linux=1 ;;
    win:* | win-bun:* | win-deno:*) need_win=1 ;;
    *) echo "matrix: unknown leg '$leg'" >&2; exit 2 ;;
  esac
done

log() { printf '[matrix] %s\n' "$*" >&2; }

if ((need_linux)) && [[ ${BROADCAST_MATRIX_NO_BUILD:-0} != 1 ]]; then
  if [[ $linux_build == "$repo/build" ]]; then
    log "Linux build: npm run build"
    (cd "$repo" && npm run build --silent) >"$logs/linux-build.txt" 2>&1 || {
      cat "$logs/linux-build.txt" >&2
      exit 1
    }
  fi
fi
if ((need_win)); then
  missing=$(win_missing_packages)
  if [[ -n $missing ]]; then
    log "Windows legs need: apt-get install $(echo $missing)"
    exit 3
  fi
  if [[ ${BROADCAST_MATRIX_NO_BUILD:-0} != 1 ]]; then
    win_build ON >"$logs/win-build.txt" 2>&1 || {
      cat "$logs/win-build.txt" >&2
      exit 1
    }
  fi
  trap win_stop_prefix EXIT
  win_ensure_prefix
fi

# Summary counts of a node --test run: TAP ("# pass 3") or the plain-text reporter ("ℹ pass 3");
# of host-tests.cjs: "3 passed, 0 failed, 1 skipped, 0 known failures".
count() {
  local n
  n=$(sed -n "s/^\(#\|ℹ\) $1 \([0-9]*\)\$/\2/p" "$2" | tail -n 1)
  [[ -n $n ]] || n=$(sed -n "s/^\([0-9]*\) passed, \([0-9]*\) failed, .*/\\$3/p" "$2" | tail -n 1)
  echo "$n"
}
# The other counts of host-tests.cjs, for the table's note.
host_note() {
  sed -n 's/^[0-9]* passed, [0-9]* failed, \([0-9]*\) skipped, \([0-9]*\) known failures$/skipped \1, known failures \2/p' "$1" |
    tail -n 1
}
# Whether this wine starts a Windows build of Bun or Deno: 0 yes; else 4,
# with the reason on stdout (the DLL or import its loader missed) and the
# loader's output on stderr.
win_host_starts() {
  local exe=$1 log reason
  log=$(mktemp)
  if WINEDEBUG=err+module win_run "$log" "$exe" --version >/dev/null; then
    rm -f "$log"
    return 0
  fi
  reason=$(tr -d '\r' <"$log" |
    sed -n 's/.*err:module:import_dll Library \([^ ]*\) (which is needed by .*) not found.*/no \1/p' | head -n 1)
  tr -d '\r' <"$log" >&2
  rm -f "$log"
  echo "${reason:-no reason in its output}"
  return 4
}

# A host that could not be fetched: a failed leg (its row says why).
fetch_failed() {
  cat "$3" >&2
  rows+=("$(printf '%-14s %-10s %-11s %5s %5s %8s  %s' "$1" "$2" FAILED - - - "could not fetch it (see $3)")")
  failed=1
}

rows=()
failed=0
for leg in "${legs[@]}"; do
  platform=${leg%%:*}
  version=${leg#*:}
  out=$logs/$platform-$version.txt
  status=0
  started=$EPOCHREALTIME
  note=
  if [[ $platform == bun || $platform == deno ]]; then
    real_version="$platform $version"
    log "$leg"
    host_exe=$("$here/fetch-host.sh" "$platform" linux "$version" 2>"$out") || {
      fetch_failed "$leg" "$real_version" "$out"
      continue
    }
    host_args=()
    [[ $platform == deno ]] && host_args=(run -A)
    (
      cd "$repo"
      NO_COLOR=1 BROADCAST_BUILD_DIR=$linux_build \
        timeout --kill-after=30 "${BROADCAST_WIN_RUN_TIMEOUT:-1200}" \
        "$host_exe" "${host_args[@]}" "${host_runner[@]}" "${host_suites[@]}"
    ) </dev/null >"$out" 2>&1 || status=$?
    note=$(host_note "$out")
  elif [[ $platform == win-bun || $platform == win-deno ]]; then
    host=${platform#win-}
    real_version="$host $version"
    log "$leg"
    host_exe=$("$here/fetch-host.sh" "$host" win "$version" 2>"$out") || {
      fetch_failed "$leg" "$real_version" "$out"
      continue
    }
    reason=$(win_host_starts "$host_exe" 2>"$out") || {
      rows+=("$(printf '%-14s %-10s %-11s %5s %5s %8s  %s' "$leg" "$real_version" NOT-RUN - - - \
        "$(wine --version 2>/dev/null) cannot start it: $reason (see $out)")")
      continue
    }
    host_args=()
    [[ $host == deno ]] && host_args=(run -A)
    (
      cd "$repo" &&
        NO_COLOR=1 BROADCAST_BUILD_DIR=$(win_path "$BROADCAST_WIN_BUILD_DIR") \
          win_run "$out.raw" "$host_exe" "${host_args[@]}" "${host_runner[@]}" "${host_suites[@]}"
    ) >"$out" 2>&1 || status=$?
    rm -f "$out.raw"
    note=$(host_note "$out")
  elif [[ $platform == linux ]]; then
    if [[ $version == system ]]; then
      node_exe=$(command -v node)
    else
      node_exe=$("$here/fetch-node.sh" linux "$version")
    fi
    real_version=$("$node_exe" --version)
    log "$leg ($real_version)"
    (
      cd "$repo"
      # Children are spawned from process.execPath; PATH too, for anything
      # that looks node up.
      PATH=$(dirname "$node_exe"):$PATH BROADCAST_BUILD_DIR=$linux_build \
        timeout --kill-after=30 "${BROADCAST_WIN_RUN_TIMEOUT:-1200}" \
        "$node_exe" --test "${host_suites[@]}"
    ) </dev/null >"$out" 2>&1 || status=$?
  else
    node_exe=$("$here/fetch-node.sh" win "$version")
    real_version=v$version
    log "$leg"
    runs=0
    win_node_runs "$node_exe" 2>"$out" || runs=$?
    if ((runs == 4)); then
      # A gap of this wine, not of the addon: reported, not counted.
      rows+=("$(printf '%-14s %-10s %-11s %5s %5s %8s  %s' "$leg" "$real_version" NOT-RUN - - - \
        "$(wine --version 2>/dev/null) cannot start it (see $out)")")
      continue
    elif ((runs != 0)); then
      status=$runs
    else
      win_js_suites "$node_exe" "$out.raw" >"$out" 2>&1 || status=$?
      rm -f "$out.raw"
    fi
  fi
  seconds=$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
  pass=$(count pass "$out" 1) fail=$(count fail "$out" 2)
  result=passed
  if ((status != 0)); then
    result="FAILED($status)"
    failed=1
    grep -E '^not ok|^✖' "$out" | sed "s/^/  $leg: /" >&2 || true
  fi
  rows+=("$(printf '%-14s %-10s %-11s %5s %5s %8s  %s' "$leg" "$real_version" "$result" \
    "${pass:-?}" "${fail:-?}" "$seconds" "$note")")
done

printf '\n%-14s %-10s %-11s %5s %5s %8s\n' leg version result pass fail seconds
printf '%s\n' "${rows[@]}"
printf 'logs: %s\n' "$logs"
exit $failed
