#!/usr/bin/env bash
# Fetches one build of another Node-API host from the npm registry into the
# cache and prints the path of its executable, as fetch-node.sh does for
# Node.js. Bun comes as @oven/bun-<platform>, Deno as the platform packages
# that the `deno` package installs (@deno/<platform>).
#   scripts/matrix/fetch-host.sh bun|deno linux|win VERSION
# Cache: $BROADCAST_CACHE_DIR (default <repo>/.cache) /hosts/<package>-<version>/
set -euo pipefail

host=${1:?bun or deno}
platform=${2:?linux or win}
version=${3:?version, e.g. 1.5.0}
repo=$(cd "$(dirname "$0")/../.." && pwd)
cache=${BROADCAST_CACHE_DIR:-$repo/.cache}/hosts
source "$repo/scripts/matrix/npm-fetch.sh"

# package, and the executable's path inside its tarball
case $host:$platform in
  bun:linux) package=@oven/bun-linux-x64 member=package/bin/bun ;;
  bun:win) package=@oven/bun-windows-x64 member=package/bin/bun.exe ;;
  deno:linux) package=@deno/linux-x64-glibc member=package/deno ;;
  deno:win) package=@deno/win32-x64 member=package/deno.exe ;;
  *) echo "fetch-host: unknown host or platform '$host $platform'" >&2; exit 2 ;;
esac
dest=$cache/${package//\//-}-$version
fetch_executable fetch-host "$package" "$version" "$member" "${dest/@/}"
