#!/usr/bin/env bash
# CI: the JavaScript suites on Node.js 18, 20, 22 and 24 on Linux and, under
# wine, on Windows (scripts/matrix/run.sh; legs may be given as arguments).
# Run it, don't source it. Exit status non-zero when any leg failed or the
# toolchain is missing.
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
bash scripts/matrix/run.sh "$@" || status=$?
if ((status == 3)) && [[ ${CI:-} == true ]]; then
  echo "[ci] FAILED: the Windows toolchain is not usable on this machine" >&2
  exit 1
fi
exit $status
