#!/usr/bin/env bash
# Builds the Windows client (quillow.exe) with mingw-w64 and runs its tests
# under wine: the unit tests through the cross build's ctest, then the
# end-to-end tests, whose harness runs natively and drives quillow.exe.
# Runs unattended: no standard input, no display. Installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)
jobs=$(nproc)
scripts/setup-debian.sh --windows

work=$(mktemp -d "${TMPDIR:-/tmp}/quillow-windows.XXXXXX")
export WINEPREFIX=$work/prefix
export WINEDEBUG=-all
# Without winedbg a crashing test fails instead of sometimes exiting 0.
export WINEDLLOVERRIDES="winedbg.exe=d;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX" "$work/locales"

. scripts/wine-server.sh
stop_wine() {
  stop_wineserver "$WINEPREFIX"
  rm -rf "$work"
}
trap stop_wine EXIT

# The prefix is made once. The server is stopped after that so the registry
# is on disk for the end-to-end runs, which copy it; then it is started again,
# with wine's background services, for the unit tests. Whatever starts them
# must not have the tests' pipes as its streams: ctest would wait for the
# services to close them.
# Each step is bounded, so a wine that hangs fails the run instead of holding CI.
wineserver -p </dev/null >/dev/null 2>&1
timeout 300 wineboot --init </dev/null >/dev/null 2>&1
wineserver -k </dev/null >/dev/null 2>&1 || true
timeout 60 wineserver -w </dev/null >/dev/null 2>&1 || true
wineserver -p </dev/null >/dev/null 2>&1
timeout 300 wineboot </dev/null >/dev/null 2>&1
echo "wine prefix ready after $(( $(date +%s) - started )) s"

cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-windows -j "$jobs"
# A test that hangs under wine fails after 10 minutes instead of holding CI.
ctest --test-dir build-windows --output-on-failure -j "$jobs" --timeout 600 </dev/null
# Archives of earlier versions may lie beside the new one: check only this
# build's, by the version CMake recorded.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-windows/CMakeCache.txt)
archive=build-windows/quillow-$version-windows-x86_64.zip
rm -f "$archive"
(cd build-windows && cpack -G ZIP >/dev/null)
listing=$(cmake -E tar tf "$archive" | sort | tr '\n' ' ')
if [ "$listing" != "quillow/ quillow/README.txt quillow/quillow.exe quillow/quillow.ini " ]; then
  echo "unexpected contents of $archive: $listing" >&2
  exit 1
fi
# Texts for Notepad: a byte-order mark, and CR LF on every line.
unzip -q "$archive" -d "$work/archive"
for text in README.txt quillow.ini; do
  if [ "$(head -c 3 "$work/archive/quillow/$text" | od -An -tx1 | tr -d ' ')" != efbbbf ] ||
     grep -qv $'\r$' "$work/archive/quillow/$text"; then
    echo "$archive: quillow/$text is not UTF-8 with a byte-order mark and CR LF" >&2
    exit 1
  fi
done
echo "Windows unit tests done after $(( $(date +%s) - started )) s"

# The harness enters a private network namespace per test process; each run
# of the exe gets its own wineserver inside it (see wine-isolated-run.sh).
cmake -S . -B build-windows-e2e -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-windows-e2e -j "$jobs" --target quillow_e2e_tests
# They run as on a Chinese Windows: a zh_CN locale gives the exe the ANSI
# code page 936, so file names reach it as GBK bytes. The locale is built
# into the work folder; the machine's own locales stay as they are.
localedef -i zh_CN -f UTF-8 "$work/locales/zh_CN.UTF-8"
env -u LC_ALL -u LC_CTYPE -u LC_MESSAGES LOCPATH="$work/locales" LANG=zh_CN.UTF-8 \
QUILLOW_WINE_BASE_PREFIX=$WINEPREFIX \
QUILLOW_E2E_CLIENT="$PWD/scripts/wine-isolated-run.sh $PWD/build-windows/src/app/quillow.exe" \
QUILLOW_E2E_TARGET=windows \
  ctest --test-dir build-windows-e2e/tests/e2e --output-on-failure -j "$jobs" --timeout 600 </dev/null

# A team's page hands out this quillow.exe: downloaded through the page in a
# browser, unpacked, and run under wine with only the quillow.ini beside it,
# it converts the examples through the service that file names.
cmake --build build-windows-e2e -j "$jobs" --target quillow-service
QUILLOW_WINDOWS_CLIENT="$PWD/build-windows/src/app/quillow.exe" QUILLOW_WINE=wine \
  bash scripts/test-web-page.sh build-windows-e2e tests/web/console_tool.test.mjs </dev/null
echo "Windows build and tests took $(( $(date +%s) - started )) s"
