#!/usr/bin/env bash
# Runs one Windows program under wine with a wineserver of its own, then
# stops that server. Under wine the wineserver makes and connects a
# program's sockets, so they live in the server's network namespace: a
# program started inside a private namespace (as the end-to-end tests start
# the client, beside their fake service on 127.0.0.1:80) must not reach a
# server that was started outside it.
#
# The run gets a fresh prefix whose drive and devices link to the prepared
# prefix in QUILLOW_WINE_BASE_PREFIX and whose registry files are copies (wine
# writes a linked registry file in place, which parallel runs would corrupt).
# QUILLOW_WINE_APPDATA, when set, names a Unix folder that becomes the run's
# %APPDATA% (wine takes it from the registry, not from the environment).
# It starts in about half a second. The program's exit status is passed on,
# and so is a lowered file size limit: it binds the program, not the set-up
# and the server, which write the prefix.
set -uo pipefail
# In bytes: ulimit -f counts whole KiB and would round a small limit to 0.
program_file_limit=$(awk '/^Max file size/ { print $4 }' /proc/self/limits)
ulimit -S -f unlimited 2>/dev/null
base=${QUILLOW_WINE_BASE_PREFIX:?QUILLOW_WINE_BASE_PREFIX must name a prepared wine prefix}
temp_root=${TMPDIR:-/tmp}
prefix=$(mktemp -d "$temp_root/quillow-wine-run.XXXXXX") || exit 125

. "$(dirname "$0")/wine-server.sh"
stop_server() {
  stop_wineserver "$prefix"
  rm -rf "$prefix"
}
trap stop_server EXIT

for entry in drive_c dosdevices .update-timestamp; do
  ln -s "$base/$entry" "$prefix/$entry" || exit 125
done
cp "$base"/*.reg "$prefix"/ || exit 125
if [ -n "${QUILLOW_WINE_APPDATA:-}" ]; then
  # Z: is the Unix root; the registry file doubles each backslash, and sed's
  # replacement text escapes backslashes, '|' and '&' once more.
  value=$(printf 'Z:%s' "${QUILLOW_WINE_APPDATA//\//\\\\}" | sed 's/[\\|&]/\\&/g')
  sed -i -e "s|^\"AppData\"=.*|\"AppData\"=\"$value\"|" \
    -e "s|^\"APPDATA\"=.*|\"APPDATA\"=\"$value\"|" "$prefix/user.reg" || exit 125
fi

export WINEPREFIX=$prefix
wineserver </dev/null >/dev/null 2>&1 || exit 125
prlimit --fsize="$program_file_limit": -- wine "$@"
