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
