#!/usr/bin/env bash
# The web page in a real browser: installs the pinned node packages
# (package-lock.json; playwright-core drives Debian's chromium, nothing else is
# downloaded) and runs tests/web (or only the test files named after
# BUILD_DIR) against the service built in BUILD_DIR. Screenshots land in
# BUILD_DIR/web-screenshots. QUILLOW_WINDOWS_CLIENT and QUILLOW_WINE, when
# set, let the console tool test run the downloaded quillow.exe.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:-build}")
shift || true
tests=("$@")
[ ${#tests[@]} -gt 0 ] || tests=(tests/web/)
for tool in node npm /usr/bin/chromium; do
  if ! command -v "$tool" >/dev/null; then
    echo "test-web-page: $tool is missing (node 20+ with npm, and scripts/setup-debian.sh for chromium)" >&2
    exit 1
  fi
done
npm ci --no-audit --no-fund --loglevel=error
QUILLOW_SERVICE="$build_dir/service/app/quillow-service" \
  QUILLOW_SCREENSHOTS="$build_dir/web-screenshots" \
  node --test "${tests[@]}"
