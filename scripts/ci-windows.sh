#!/usr/bin/env bash
# CI: the Windows leg. Installs mingw-w64, wine and GoogleTest's sources,
# cross-builds and runs the native tests, the JavaScript suites and the
# planted-DLL check under wine (scripts/windows/test.sh). Run it, don't
# source it. Exit status non-zero on any failure; with CI=true a toolchain
# that cannot be installed or used is a failure too.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/windows/ci-packages.sh
ci_run_with_windows_toolchain scripts/windows/test.sh "$@"
