#!/usr/bin/env bash
# CI: the Windows leg. Installs mingw-w64, wine and GoogleTest's sources,
# cross-builds and runs the native tests, the JavaScript suites and the
# planted-DLL check under wine (scripts/windows/test.sh). Run it, don't
# source it. Exit status non-zero on any failure; with CI=true a toolchain
# that cannot be installed or used is a failure too.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/windows/ci-packages.sh

if ! ci_install_windows_packages; then
  if [[ ${CI:-} == true ]]; then
    echo "[ci] FAILED: the Windows toolchain (mingw-w64, wine) could not be installed" >&2
    exit 1
  fi
  echo "[ci] NOT RUN: the Windows toolchain (mingw-w64, wine) is not installed" >&2
  exit 3
fi
ci_npm_modules
status=0
bash scripts/windows/test.sh "$@" || status=$?
if ((status == 3)) && [[ ${CI:-} == true ]]; then
  echo "[ci] FAILED: the Windows toolchain is not usable on this machine" >&2
  exit 1
fi
exit $status
