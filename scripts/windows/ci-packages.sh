# Installs the Debian packages of the Windows leg when any is missing.
# Source it, then call ci_install_windows_packages; returns non-zero when
# they cannot be installed.
ci_install_windows_packages() {
  local packages=(cmake ninja-build g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
    binutils-mingw-w64-x86-64 mingw-w64-tools wine wine64 googletest)
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]} == 0)) && return 0
  echo "[ci] installing: ${missing[*]}" >&2
  if [[ $(id -u) != 0 ]]; then
    echo "[ci] not root: cannot apt-get install ${missing[*]}" >&2
    return 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq "${missing[@]}" >/dev/null
}

# node_modules (node-api-headers) for the cross build.
ci_npm_modules() {
  [[ -d node_modules/node-api-headers ]] || npm ci --no-audit --no-fund
}

# Runs a script of the Windows toolchain's (build, wine) after installing the
# packages: exit status non-zero on any failure, 3 when the toolchain is not
# there; with CI=true a toolchain that cannot be installed or used fails.
ci_run_with_windows_toolchain() {
  if ! ci_install_windows_packages; then
    if [[ ${CI:-} == true ]]; then
      echo "[ci] FAILED: the Windows toolchain (mingw-w64, wine) could not be installed" >&2
      return 1
    fi
    echo "[ci] NOT RUN: the Windows toolchain (mingw-w64, wine) is not installed" >&2
    return 3
  fi
  ci_npm_modules
  local status=0
  bash "$@" || status=$?
  if ((status == 3)) && [[ ${CI:-} == true ]]; then
    echo "[ci] FAILED: the Windows toolchain is not usable on this machine" >&2
    return 1
  fi
  return $status
}
