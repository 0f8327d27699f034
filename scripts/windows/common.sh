# Shared by the Windows scripts: paths, the wine environment and the build.
# Source it; it sets no shell options of its own. Exit statuses: see
# scripts/README.md.

BROADCAST_REPO=${BROADCAST_REPO:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
BROADCAST_CACHE_DIR=${BROADCAST_CACHE_DIR:-$BROADCAST_REPO/.cache}
BROADCAST_WIN_BUILD_DIR=${BROADCAST_WIN_BUILD_DIR:-$BROADCAST_REPO/build-win}
BROADCAST_WIN_TOOLCHAIN=$BROADCAST_REPO/cmake/mingw-w64-x86_64.cmake
export BROADCAST_CACHE_DIR

# One prefix per build tree, made fresh by win_prepare_prefix.
export WINEPREFIX=${WINEPREFIX:-$BROADCAST_WIN_BUILD_DIR/wineprefix}
export WINEARCH=win64
export WINEDEBUG=-all
# No menu entries or file associations in the build machine's desktop.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winemenubuilder.exe=d}

win_log() { printf '[windows] %s\n' "$*" >&2; }

# Runs a command, and everything it starts, with the address space laid out
# without randomisation. Wine maps a few things at fixed addresses while a
# process starts; now and then a randomly placed mapping was already there
# ("wine: failed to map the shared user data: c0000018"), the new process
# died at once, and node.exe's spawn failed with UNKNOWN (about once in a
# few thousand starts).
win_fixed_layout() {
  setarch "$(uname -m)" -R "$@"
}

# The Debian packages of the Windows leg (scripts/packages.sh) that are not
# installed, one a line.
win_missing_packages() {
  (source "$BROADCAST_REPO/scripts/packages.sh" && packages_missing windows)
}

# GoogleTest from Debian's source package, cross-built once and kept in the
# cache, keyed by its version and the compiler's.
win_googletest() {
  local gt_version cc_version key prefix
  gt_version=$(dpkg-query -W -f '${Version}' googletest 2>/dev/null || echo unknown)
  cc_version=$(x86_64-w64-mingw32-g++-posix -dumpfullversion 2>/dev/null || echo unknown)
  key=googletest-$gt_version-mingw-$cc_version
  prefix=$BROADCAST_CACHE_DIR/$key
  if [[ ! -f $prefix/.complete ]]; then
    win_log "building GoogleTest $gt_version with mingw-w64 $cc_version"
    local work=$BROADCAST_CACHE_DIR/.$key-build
    rm -rf "$work" "$prefix"
    mkdir -p "$BROADCAST_CACHE_DIR"
    cmake -S /usr/src/googletest -B "$work" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$BROADCAST_WIN_TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON \
      >"$work.log" 2>&1 &&
      cmake --build "$work" >>"$work.log" 2>&1 &&
      cmake --install "$work" >>"$work.log" 2>&1 || {
      cat "$work.log" >&2
      win_log "GoogleTest build failed"
      return 1
    }
    rm -rf "$work" "$work.log"
    touch "$prefix/.complete"
  fi
  WIN_GTEST_DIR=$prefix/lib/cmake/GTest
}

# Configures and builds the Windows tree (tests included unless told not to).
win_build() {
  local tests=${1:-ON}
  local extra=()
  if [[ $tests == ON ]]; then
    win_googletest || return 1
    extra+=(-DGTest_DIR="$WIN_GTEST_DIR")
  fi
  [[ -d $BROADCAST_REPO/node_modules/node-api-headers ]] || {
    win_log "node_modules is missing: run npm ci first"
    return 1
  }
  win_log "configuring $BROADCAST_WIN_BUILD_DIR"
  mkdir -p "$BROADCAST_WIN_BUILD_DIR"
  local log=$BROADCAST_WIN_BUILD_DIR/configure.log
  cmake -S "$BROADCAST_REPO" -B "$BROADCAST_WIN_BUILD_DIR" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$BROADCAST_WIN_TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DBROADCAST_BUILD_TESTS="$tests" "${extra[@]}" >"$log" 2>&1 || {
    cat "$log" >&2
    return 1
  }
  win_log "building"
  cmake --build "$BROADCAST_WIN_BUILD_DIR" || return 1
}

# The addon must not import anything beyond system DLLs, and never node.exe.
win_check_imports() {
  local file=$1 dlls bad
  dlls=$(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p')
  bad=$(printf '%s\n' "$dlls" | grep -viE '^(kernel32|msvcrt)\.dll$' || true)
  if [[ -n $bad ]]; then
    win_log "$file imports more than KERNEL32 and msvcrt:"
    printf '  %s\n' $bad >&2
    return 1
  fi
  win_log "$(basename "$file") imports: $(echo $dlls)"
}

# A fresh prefix, reporting Windows 10 (Node.js exits with 216 on the
# Windows 7 that a new prefix reports).
win_prepare_prefix() {
  win_stop_prefix
  rm -rf "$WINEPREFIX"
  mkdir -p "$(dirname "$WINEPREFIX")"
  local log=$WINEPREFIX.log
  win_log "setting up the wine prefix $WINEPREFIX"
  if ! { win_fixed_layout wineboot --init && win_fixed_layout wine winecfg /v win10 &&
    wineserver -w; } </dev/null >"$log" 2>&1; then
    cat "$log" >&2
    win_log "could not set up the wine prefix $WINEPREFIX"
    return 1
  fi
  touch "$WINEPREFIX/.broadcast-ready"
}

# The prefix this run already made, or a fresh one.
win_ensure_prefix() {
  [[ -f $WINEPREFIX/.broadcast-ready ]] || win_prepare_prefix
}

# Ends this prefix's wineserver (and so whatever still runs in it).
win_stop_prefix() {
  if [[ -d $WINEPREFIX ]]; then wineserver -k >/dev/null 2>&1 || true; fi
}

# Runs a Windows program under wine with its standard streams on files (a
# Unix pipe gives node.exe EBADF), then prints what it wrote; returns its
# exit status. A run that outlives BROADCAST_WIN_RUN_TIMEOUT seconds is
# killed.  win_run LOGFILE PROGRAM ARGS...
win_run() {
  local log=$1
  shift
  local status=0
  # (timeout runs a program, not a function: setarch as win_fixed_layout does.)
  timeout --kill-after=30 "${BROADCAST_WIN_RUN_TIMEOUT:-1200}" setarch "$(uname -m)" -R wine "$@" \
    </dev/null >"$log" 2>&1 ||
    status=$?
  tr -d '\r' <"$log"
  if ((status == 124 || status == 137)); then win_log "timed out: $*"; fi
  return $status
}

# Windows form of a Unix path (Z:\...).
win_path() {
  win_fixed_layout winepath -w "$1" 2>/dev/null
}

# Whether this wine can run the given node.exe at all: 0 yes; 4 when it
# hits a known gap of wine (the reason is printed); 1 otherwise.
win_node_runs() {
  local node=$1 log
  log=$(mktemp)
  if win_run "$log" "$node" -e 0 >/dev/null; then
    rm -f "$log"
    return 0
  fi
  # Node.js 24's V8 reserves its tables as placeholders
  # (MEM_RESERVE_PLACEHOLDER), which wine 8 refuses.
  if grep -q 'SegmentedTable::InitializeTable' "$log"; then
    win_log "$(wine --version 2>/dev/null) cannot start $node: no placeholder reservations" \
      "(V8: Fatal process out of memory: SegmentedTable::InitializeTable)"
    rm -f "$log"
    return 4
  fi
  tr -d '\r' <"$log" >&2
  rm -f "$log"
  return 1
}

# Runs a command with BROADCAST_BROKER_CONTROL set to a broker control of
# its own (test/js/broker-control.js, run by the Linux node): node.exe under
# wine cannot start the Linux mosquitto, so the bridge's tests ask this for
# their brokers. The service and every broker it started are stopped after,
# however the command ended. Without mosquitto the command runs without it
# (the broker tests then say NOT RUN, or fail when CI=true).
#   win_with_broker_control LOGFILE COMMAND...
win_with_broker_control() {
  local log=$1
  shift
  local dir pid status=0 waited=0
  dir=$(mktemp -d)
  node "$BROADCAST_REPO/test/js/broker-control.js" "$dir/address" </dev/null >"$log" 2>&1 &
  pid=$!
  while [[ ! -s $dir/address ]] && kill -0 "$pid" 2>/dev/null && ((waited++ < 600)); do sleep 0.05; done
  if [[ ! -s $dir/address ]]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || status=$?
    rm -rf "$dir"
    if ((status == 3)); then
      win_log "mosquitto is not installed: the bridge's broker tests have no broker under wine"
      "$@"
      return
    fi
    cat "$log" >&2
    win_log "the broker control did not start"
    return 1
  fi
  BROADCAST_BROKER_CONTROL=$(<"$dir/address") "$@" || status=$?
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$dir"
  ((status == 0)) || win_log "the broker control's log: $log"
  return $status
}

# The JavaScript suites under the given Windows node.exe, against the
# Windows build.  win_js_suites NODE_EXE LOGFILE [more node --test args]
win_js_suites() {
  local node=$1 log=$2
  shift 2
  # Wine reports every CPU of the machine whatever the affinity; take the
  # count node would take on Linux here.
  local jobs
  jobs=$(($(nproc) - 1))
  ((jobs >= 1)) || jobs=1
  local files=()
  mapfile -t files < <(node "$BROADCAST_REPO/scripts/suites.js" js)
  ((${#files[@]})) || { win_log "no JavaScript suites found"; return 1; }
  # The harness links node.exe into each simulator folder once; a link left
  # by another Node.js version would run that version's children.
  rm -f "$BROADCAST_WIN_BUILD_DIR"/simulator/*/node.exe
  (
    cd "$BROADCAST_REPO" &&
      BROADCAST_BUILD_DIR=$(win_path "$BROADCAST_WIN_BUILD_DIR") \
        win_with_broker_control "$log.broker-control" \
        win_run "$log" "$node" --test --test-concurrency="$jobs" "$@" "${files[@]}"
  )
}
