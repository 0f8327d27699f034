#!/usr/bin/env bash
# The Debian packages that building and testing need: the one list.
#   bash scripts/packages.sh [linux|windows|all]   prints them (default all)
# Sourced, it defines the lists and packages_missing / packages_install.
# mosquitto: the real MQTT broker the bridge's tests start. tshark and
# chromium: the independent readers of the bridge's packets and its page;
# iproute2: lo up in the test's own network namespace.
BROADCAST_PACKAGES_LINUX=(cmake ninja-build g++ libgtest-dev mosquitto tshark chromium iproute2)
# The Windows leg: the mingw-w64 cross compilers (the -posix ones, for
# std::thread), their binutils, wine for running the result, and
# GoogleTest's sources for cross-building it.
BROADCAST_PACKAGES_WINDOWS=(cmake ninja-build g++-mingw-w64-x86-64-posix
  gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools wine wine64 googletest)

packages_list() {
  case ${1:-all} in
    linux) printf '%s\n' "${BROADCAST_PACKAGES_LINUX[@]}" ;;
    windows) printf '%s\n' "${BROADCAST_PACKAGES_WINDOWS[@]}" ;;
    all) printf '%s\n' "${BROADCAST_PACKAGES_LINUX[@]}" "${BROADCAST_PACKAGES_WINDOWS[@]}" | awk '!seen[$0]++' ;;
    *) echo "packages: unknown list '$1' (linux, windows or all)" >&2; return 2 ;;
  esac
}

# Prints the packages of a list that are not installed.
packages_missing() {
  local p
  packages_list "$@" | while read -r p; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}

# Installs what a list lacks; non-zero when that cannot be done.
packages_install() {
  local missing
  missing=$(packages_missing "$@") || return 2
  [[ -z $missing ]] && return 0
  echo "[packages] installing: $(echo $missing)" >&2
  if [[ $(id -u) != 0 ]]; then
    echo "[packages] not root: cannot apt-get install $(echo $missing)" >&2
    return 1
  fi
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  packages_list "$@" | tr '\n' ' ' | sed 's/ $/\n/'
fi
