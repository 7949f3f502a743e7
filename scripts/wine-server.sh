# Sourced by the wine scripts: stopping a prefix's wineserver for good.

# Stops the wineserver of prefix $1, waits (bounded) until it has ended, and
# removes its socket folder, which Debian's wine names in the prefix and keeps
# under the temp folder.
stop_wineserver() {
  local prefix=$1 server_folder
  WINEPREFIX=$prefix wineserver -k </dev/null >/dev/null 2>&1 || true
  WINEPREFIX=$prefix timeout 60 wineserver -w </dev/null >/dev/null 2>&1 || true
  if [ -f "$prefix/wineserver" ]; then
    server_folder=$(cat "$prefix/wineserver")
    case "$server_folder" in
      wine-*) rm -rf "${TMPDIR:-/tmp}/$server_folder" ;;
    esac
  fi
}
