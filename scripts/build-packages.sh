#!/usr/bin/env bash
# Builds every release package from this checkout into OUTDIR:
#   quillow_<version>_amd64.deb          the client
#   quillow-service_<version>_amd64.deb  the service
#   quillow-windows_<version>_all.deb    quillow.exe, for the service to hand out
#   quillow-<version>-windows-x86_64.zip the Windows client on its own
# The Windows client is cross-built with mingw-w64 (the build the Windows
# tests use) and goes into the Debian packages as a file. Release builds
# without tests, in build-packages/ (or $QUILLOW_PACKAGE_BUILD_DIR), so an
# unchanged checkout rebuilds nothing. Installs what is missing.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
mkdir -p "$1"
out=$(cd "$1" && pwd)
cd "$(dirname "$0")/.."
scripts/setup-debian.sh --windows
builds=${QUILLOW_PACKAGE_BUILD_DIR:-$PWD/build-packages}
jobs=${QUILLOW_BUILD_JOBS:-$(nproc)}
version=$(sed -n 's/^project(quillow VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)

# quiet unless it fails
run() {
  local log
  if ! log=$("$@" 2>&1); then
    echo "$log" >&2
    echo "build-packages: failed: $*" >&2
    exit 1
  fi
}

run cmake -S . -B "$builds/windows" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DQUILLOW_BUILD_TESTS=OFF
run cmake --build "$builds/windows" -j "$jobs"
rm -f "$builds/windows"/quillow-*.zip
(cd "$builds/windows" && run cpack -G ZIP)
# The stripped exe, as the ZIP holds it.
rm -rf "$builds/windows-stage"
run cmake --install "$builds/windows" --prefix "$builds/windows-stage" --strip
exe=$builds/windows-stage/quillow/quillow.exe

run cmake -S . -B "$builds/linux" -DCMAKE_BUILD_TYPE=Release -DQUILLOW_BUILD_TESTS=OFF \
  -DQUILLOW_WINDOWS_CLIENT_EXE="$exe"
run cmake --build "$builds/linux" -j "$jobs"
rm -f "$builds/linux"/quillow*.deb
(cd "$builds/linux" && run cpack -G DEB)

made=("$builds/linux/quillow_${version}_amd64.deb" "$builds/linux/quillow-service_${version}_amd64.deb"
      "$builds/linux/quillow-windows_${version}_all.deb"
      "$builds/windows/quillow-${version}-windows-x86_64.zip")
for file in "${made[@]}"; do
  [ -f "$file" ] || { echo "build-packages: $file was not made" >&2; exit 1; }
  cp "$file" "$out/"
  echo "$out/$(basename "$file")"
done
