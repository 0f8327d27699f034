#!/usr/bin/env bash
# CI: the JavaScript suites on Node.js 18, 20, 22 and 24 on Linux and, under
# wine, on Windows (scripts/matrix/run.sh; legs may be given as arguments).
# Run it, don't source it. Exit status non-zero when any leg failed or the
# toolchain is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/windows/ci-packages.sh
ci_run_with_windows_toolchain scripts/matrix/run.sh "$@"
