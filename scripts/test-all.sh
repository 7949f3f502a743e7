#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build and its Debian
# packages, the sanitizer build (ASan + UBSan), and the Windows build under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
scripts/setup-debian.sh --windows
bash scripts/check-format.sh
bash scripts/check-layers.sh
bash scripts/check-api-description.sh

cmake -S . -B build -DQUILLOW_BUILD_BENCH=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
bash scripts/test-web-page.sh build
bash scripts/test-packages.sh build

cmake -S . -B build-sanitize -DQUILLOW_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

# Run through bash, so a lost execute bit cannot skip this leg unnoticed.
bash scripts/test-windows.sh
