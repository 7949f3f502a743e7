#!/usr/bin/env bash
# Rebuilds the sample programs here from sample-icons.rc (the icons and the
# cursor of examples/): a 32-bit library and a 64-bit program that hold
# nothing but those resources. Needs the mingw-w64 toolchains
# (scripts/setup-debian.sh --windows). The outputs are committed, so that
# the tests need no Windows toolchain; the build is small and reproducible.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A library's entry point that accepts every call; a program's that returns.
cat >"$work/library.c" <<'C'
int __stdcall entry(void* module, unsigned reason, void* reserved) {
  (void)module, (void)reason, (void)reserved;
  return 1;
}
C
echo 'void entry(void) {}' >"$work/program.c"

# No timestamps in the outputs, so a rebuild gives the same bytes.
link_flags=(-Os -nostdlib -s -Wl,--no-insert-timestamp)
i686-w64-mingw32-windres sample-icons.rc -O coff -o "$work/resources32.o"
i686-w64-mingw32-gcc "${link_flags[@]}" -shared -Wl,--entry=_entry@12 \
  -o sample-icons-32.dll "$work/library.c" "$work/resources32.o"
x86_64-w64-mingw32-windres sample-icons.rc -O coff -o "$work/resources64.o"
x86_64-w64-mingw32-gcc "${link_flags[@]}" -Wl,--entry=entry \
  -o sample-icons-64.exe "$work/program.c" "$work/resources64.o"
