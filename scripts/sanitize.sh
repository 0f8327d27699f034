#!/usr/bin/env bash
# A sanitizer leg on Linux: builds the tree with BROADCAST_SANITIZE into a
# folder of its own and runs the native tests and the JavaScript suites in
# it, the stock node with the sanitizer's runtime preloaded.
#   scripts/sanitize.sh asan|tsan [--no-build] [--stress]
#   asan  build-asan/: AddressSanitizer and UndefinedBehaviorSanitizer, with
#         LeakSanitizer at the end of every process
#   tsan  build-tsan/: ThreadSanitizer
#   --stress  also the stress suites, in their sanitizer sizes
# Every report is written to <build>/reports/; any report fails the leg.
# Suppressions (only for what lies wholly inside node, V8 or libuv):
# test/sanitizers/. Exit status: 0 clean, 1 a test failed or a sanitizer
# reported, 2 bad usage.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"

kind=${1:-}
shift || true
build=1 stress=0
for arg in "$@"; do
  case $arg in
    --no-build) build=0 ;;
    --stress) stress=1 ;;
    *) kind= ;;
  esac
done
case $kind in
  asan) sanitize=address,undefined runtime=libasan.so ;;
  tsan) sanitize=thread runtime=libtsan.so ;;
  *) echo "usage: $0 asan|tsan [--no-build] [--stress]" >&2; exit 2 ;;
esac

log() { printf '[%s] %s\n' "$kind" "$*" >&2; }

dir=$repo/build-$kind
reports=$dir/reports
if ((build)); then
  log "building $dir (BROADCAST_SANITIZE=$sanitize)"
  mkdir -p "$dir"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBROADCAST_SANITIZE="$sanitize" >"$dir/configure.log" 2>&1 || { cat "$dir/configure.log" >&2; exit 1; }
  cmake --build "$dir" >"$dir/build.log" 2>&1 || { cat "$dir/build.log" >&2; exit 1; }
fi
preload=$(g++ -print-file-name="$runtime")
[[ -f $preload ]] || { log "no $runtime for g++ (is g++ installed?)"; exit 1; }
rm -rf "$reports"
mkdir -p "$reports"

supp=$repo/test/sanitizers
# Reports go to files, one per process, so that none is lost in a child
# whose output a test does not show.
# intercept_tls_get_addr=0: GCC 12's runtime takes a dynamic TLS block whose
# address is 16 past a page (the addon's 16 bytes from the allocator) for one
# of an old glibc, reads a "header" before it, and LeakSanitizer's tracer dies
# scanning that garbage range at exit ("Tracer caught signal 11", every
# process that delivered an event). Without it the blocks are still scanned,
# as the heap chunks they are, reached from the thread's DTV.
export ASAN_OPTIONS=log_path=$reports/asan:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=0:intercept_tls_get_addr=0
# use_registers=0: LeakSanitizer's tracer now and then died at exit in a
# process whose worker threads were ending ("Tracer caught signal 11"), and
# did not without registers as roots; every thread's stack and TLS are still
# scanned.
export LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0:use_registers=0
export UBSAN_OPTIONS=log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=log_path=$reports/tsan:suppressions=$supp/tsan.supp:print_suppressions=0:second_deadlock_stack=1

failed=()
log "native tests"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" || failed+=(native)

# The failure-injection suite makes Node-API refuse to release what the
# addon holds, and the addon then keeps it for good by design: there leaks
# are the expected outcome, so only LeakSanitizer is off for it.
injected=test/js/failures.test.js
js=()
while read -r suite; do [[ $suite == "$injected" ]] || js+=("$suite"); done < <(node scripts/suites.js js)
log "JavaScript suites, node with $preload preloaded"
# The children that the suites start inherit the preload.
LD_PRELOAD=$preload BROADCAST_BUILD_DIR=$dir node --test "${js[@]}" || failed+=(js)
if [[ -f $injected ]]; then
  log "$injected, without leak detection"
  ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0 LD_PRELOAD=$preload BROADCAST_BUILD_DIR=$dir \
    node --test "$injected" || failed+=(failures)
fi

if ((stress)); then
  mapfile -t stress_suites < <(node scripts/suites.js stress)
  log "stress suites (BROADCAST_STRESS=sanitize)"
  LD_PRELOAD=$preload BROADCAST_BUILD_DIR=$dir BROADCAST_STRESS=sanitize \
    node --test --test-concurrency=1 "${stress_suites[@]}" || failed+=(stress)
fi

shopt -s nullglob
found=("$reports"/*)
if ((${#found[@]})); then
  for f in "${found[@]}"; do
    log "report $(basename "$f"):"
    cat "$f" >&2
  done
  failed+=("${#found[@]} sanitizer report(s)")
fi
if ((${#failed[@]})); then
  log "FAILED: ${failed[*]}"
  exit 1
fi
log "clean: no reports"
