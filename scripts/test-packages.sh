#!/usr/bin/env bash
# Builds the release packages with scripts/build-packages.sh into a folder
# (default: a temporary one) and checks them: their control fields (the
# client only suggests the service; the Windows client is architecture all),
# lintian must find no error, the socket listens on loopback only, the
# service unit's exposure under `systemd-analyze security` must be 2.0 or
# lower, the maintainer scripts behave under dpkg --root (and say how to
# start the service where the init is not systemd), and the packages
# unpacked into a temporary root must work without systemd: the unpacked
# service runs under systemd-socket-activate on 127.0.0.1:80 and [::1]:80
# (sockets passed the way systemd passes them) with a public URL and the
# unpacked quillow.exe; the unpacked client converts the examples through
# both and the page's ZIP holds that exe; as root, the unpacked
# without-systemd script starts and stops it too. Port 80 is taken inside a
# private network namespace.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# Re-entered by the unshare below, inside the namespace: unpacked root, work folder.
if [ "${1:-}" = "--inside-namespace" ]; then
  unpacked=$2
  work=$3
  ip link set lo up
  # Both sockets of the packaged unit; a --listen of another address is
  # ignored, and says so. It hands out the unpacked Windows client.
  exe=$unpacked/usr/share/quillow/windows/quillow.exe
  systemd-socket-activate -l 127.0.0.1:80 -l '[::1]:80' -E QUILLOW_LISTEN=127.0.0.1:8090 \
    -E QUILLOW_PUBLIC_URL=http://127.0.0.1/ -E QUILLOW_WINDOWS_CLIENT="$exe" \
    "$unpacked/usr/sbin/quillow-service" --quiet >"$work/service.out" 2>&1 &
  activator=$!
  trap 'kill "$activator" 2>/dev/null || true' EXIT
  # It says so once the socket listens; the service starts at the first connection.
  for _ in $(seq 1 100); do
    grep -q '^Listening on' "$work/service.out" && break
    sleep 0.1
  done
  cp examples/*.ico examples/*.cur "$work/"
  status=0
  # The .cur files through the IPv6 socket, chosen at run time.
  (cd "$work" && "$unpacked/usr/bin/quillow" '*.ico' &&
    QUILLOW_SERVICE='http://[::1]/' "$unpacked/usr/bin/quillow" '*.cur') \
    >"$work/client.out" 2>&1 || status=$?
  # The page's ZIP holds the packaged exe and a quillow.ini naming the public URL.
  zip_status=0
  python3 - "$exe" >"$work/zip.out" 2>&1 <<'PYTHON' || zip_status=$?
import io, sys, urllib.request, zipfile
with urllib.request.urlopen("http://127.0.0.1/download/quillow-windows.zip") as reply:
    archive = zipfile.ZipFile(io.BytesIO(reply.read()))
names = sorted(archive.namelist())
assert names == ["quillow/README.txt", "quillow/quillow.exe", "quillow/quillow.ini"], names
assert archive.read("quillow/quillow.exe") == open(sys.argv[1], "rb").read(), "another exe"
assert b"\r\n[service]\r\nurl = http://127.0.0.1/\r\n" in archive.read("quillow/quillow.ini")
PYTHON
  kill -TERM "$activator"
  service_status=0
  wait "$activator" || service_status=$?
  trap - EXIT
  if [ "$status" -ne 0 ]; then
    cat "$work/client.out" "$work/service.out" >&2
    echo "test-packages: the unpacked client failed ($status)" >&2
    exit 1
  fi
  if ! grep -qF 'listening on http://127.0.0.1:80, http://[::1]:80 (socket from systemd)' \
      "$work/service.out" || ! grep -qF -- '--listen 127.0.0.1:8090 (QUILLOW_LISTEN) is ignored' \
      "$work/service.out"; then
    cat "$work/service.out" >&2
    echo "test-packages: the service did not take both passed sockets and say --listen is ignored" >&2
    exit 1
  fi
  if [ "$zip_status" -ne 0 ]; then
    cat "$work/zip.out" >&2
    echo "test-packages: the page's Windows client ZIP is not the packaged exe with its settings" >&2
    exit 1
  fi
  if [ "$service_status" -ne 0 ]; then
    echo "test-packages: the service ended with $service_status on SIGTERM" >&2
    exit 1
  fi
  icons=$(ls "$work"/*.ico "$work"/*.cur | wc -l)
  pngs=$(ls "$work"/*.png | wc -l)
  echo "install test: $icons icons converted to $pngs PNG files through the passed sockets" \
    "(127.0.0.1 and [::1]); the page hands out the packaged quillow.exe"
  exit 0
fi

# Re-entered in a network namespace of its own, as root: the script that
# starts the service where no systemd does, from the unpacked root.
if [ "${1:-}" = "--without-systemd" ]; then
  unpacked=$2
  work=$3
  ip link set lo up
  script=$unpacked/usr/libexec/quillow-service/without-systemd
  "$script" start >"$work/start.out" 2>&1 || { cat "$work/start.out" >&2; exit 1; }
  trap '"$script" stop >/dev/null 2>&1 || true' EXIT
  user=$(ps -o user= -p "$(cat "$unpacked/run/quillow-service.pid")")
  cp examples/*.ico "$work/"
  status=0
  (cd "$work" && "$unpacked/usr/bin/quillow" '*.ico') >"$work/client.out" 2>&1 || status=$?
  "$script" stop >/dev/null
  trap - EXIT
  if [ "$status" -ne 0 ] || [ "$user" != nobody ] || "$script" status >/dev/null; then
    cat "$work/start.out" "$work/client.out" "$unpacked/var/log/quillow-service.log" >&2
    echo "test-packages: without-systemd: client status $status, service user '$user'" >&2
    exit 1
  fi
  echo "without systemd: the script started the service as $user, $(ls "$work"/*.png | wc -l) PNG files converted, and stopped it"
  exit 0
fi

out=${1:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
[ -n "$out" ] || out=$scratch/packages
version=$(sed -n 's/^project(quillow VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
scripts/build-packages.sh "$out" >/dev/null
packages=("$out/quillow_${version}_amd64.deb" "$out/quillow-service_${version}_amd64.deb"
          "$out/quillow-windows_${version}_all.deb")
for package in "${packages[@]}"; do
  [ -f "$package" ] || { echo "test-packages: $package was not made" >&2; exit 1; }
done

# The fields a desktop installation depends on: apt installs what a package
# recommends, so the client must only suggest the service.
expect_field() {
  local got
  got=$(dpkg-deb -f "$1" "$2")
  if [ "$got" != "$3" ]; then
    echo "test-packages: $(basename "$1"): $2 is '$got', not '$3'" >&2
    exit 1
  fi
}
expect_field "${packages[0]}" Suggests quillow-service
expect_field "${packages[0]}" Recommends ""
expect_field "${packages[1]}" Recommends ""
expect_field "${packages[2]}" Architecture all
expect_field "${packages[2]}" Depends ""
echo "control fields: quillow suggests quillow-service; quillow-windows is architecture all"

# Every tag is shown; only an error fails. (lintian also warns that it runs
# as root; that line is not about the packages.)
lintian_status=0
tags=$(lintian --fail-on error --pedantic --display-info "${packages[@]}" 2>&1) || lintian_status=$?
echo "$tags" | grep -v '^running with root privileges' || true
if [ "$lintian_status" -ne 0 ]; then
  echo "test-packages: lintian found errors" >&2
  exit 1
fi

mkdir "$scratch/root" "$scratch/work"
for package in "${packages[@]}"; do dpkg -x "$package" "$scratch/root"; done

# Loopback only, both families.
socket_unit=$scratch/root/lib/systemd/system/quillow-service.socket
listens=$(sed -n 's/^ListenStream=//p' "$socket_unit" | tr '\n' ' ')
if [ "$listens" != "127.0.0.1:80 [::1]:80 " ]; then
  echo "test-packages: the socket listens on '$listens', not on loopback only" >&2
  exit 1
fi
echo "socket: ListenStream $listens"

# The unit as packaged. The threshold counts tenths: 20 is an exposure of 2.0.
unit=$scratch/root/lib/systemd/system/quillow-service.service
exposure=$(systemd-analyze security --offline=yes "$unit" 2>/dev/null | grep -o 'Overall exposure.*')
echo "$exposure"
if ! systemd-analyze security --offline=yes --threshold=20 "$unit" >/dev/null 2>&1; then
  echo "test-packages: the service unit is exposed above 2.0" >&2
  exit 1
fi

# The maintainer scripts against the unpacked root (DPKG_ROOT, as dpkg --root
# runs them; nothing of this machine's systemd is touched): install enables
# the socket, removal keeps that state, purge clears it.
control=$scratch/control
dpkg-deb -e "${packages[1]}" "$control"
enabled_link=$scratch/root/etc/systemd/system/sockets.target.wants/quillow-service.socket
# What dpkg sets for a maintainer script.
maintscript() {
  DPKG_ROOT=$scratch/root DPKG_MAINTSCRIPT_PACKAGE=quillow-service \
    DPKG_MAINTSCRIPT_NAME=$1 sh "$control/$1" "$2"
}
# The root has no /run/systemd/system: its init is not systemd, and the
# postinst must say that nothing runs the service and how to start it.
start_command=/usr/libexec/quillow-service/without-systemd
said=$(maintscript postinst configure)
[ -L "$enabled_link" ] || { echo "test-packages: postinst did not enable the socket" >&2; exit 1; }
if ! grep -q 'not running' <<<"$said" || ! grep -qxF "    $start_command start" <<<"$said" ||
   [ ! -x "$scratch/root$start_command" ]; then
  echo "$said" >&2
  echo "test-packages: without systemd, postinst did not say how to start the service" >&2
  exit 1
fi
mkdir -p "$scratch/root/run/systemd/system"
said=$(maintscript postinst configure 1.0.0)
if [ -n "$said" ]; then
  echo "$said" >&2
  echo "test-packages: under systemd, postinst printed the no-systemd message" >&2
  exit 1
fi
rmdir "$scratch/root/run/systemd/system"
maintscript prerm remove
maintscript postrm remove
maintscript postrm purge
if [ -e "$enabled_link" ] || [ -L "$enabled_link" ]; then
  echo "test-packages: purge left the socket enabled" >&2
  exit 1
fi
echo "maintainer scripts: install enables the socket and, without systemd, says how to start the service; purge clears it"

unshare --user --map-root-user --net "$root/scripts/test-packages.sh" --inside-namespace \
  "$scratch/root" "$scratch/work"

# Switching to nobody needs a real root: under a plain user this step is skipped.
if [ "$(id -u)" -eq 0 ]; then
  chmod 755 "$scratch"  # nobody must reach the unpacked service
  mkdir "$scratch/work-without-systemd"
  unshare --net "$root/scripts/test-packages.sh" --without-systemd "$scratch/root" \
    "$scratch/work-without-systemd"
else
  echo "without systemd: the start script's run skipped (it needs root to switch to nobody)"
fi
