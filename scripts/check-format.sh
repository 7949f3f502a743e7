#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format makes of it
# (the style is .clang-format at the root). Run `clang-format -i FILE` to mend.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "Some files are not formatted; run clang-format -i on them." >&2
  exit 1
fi
echo "clang-format: ${#files[@]} files formatted."
