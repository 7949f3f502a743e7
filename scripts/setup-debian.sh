#!/usr/bin/env bash
# Installs the Debian packages that building and testing Quillow need, where
# they are missing. Runs apt-get only when something is missing.
set -euo pipefail
packages=(cmake g++ make pkg-config zlib1g-dev libgtest-dev googletest libbenchmark-dev
          libpng-dev libspng-dev libdeflate-dev libcpp-httplib-dev libmicrohttpd-dev icoutils iproute2 locales)
if [ "${1:-}" = "--windows" ]; then
  packages+=(wine wine64 g++-mingw-w64-x86-64-posix libz-mingw-w64-dev)
fi
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
