#!/usr/bin/env bash
# Builds the Debian packages in a build folder (default build/) and checks
# them: lintian must find no error, the service unit's exposure under
# `systemd-analyze security` must be 2.0 or lower, and the packages unpacked
# into a temporary root must work without systemd: the unpacked service runs
# under systemd-socket-activate on 127.0.0.1:80 (a socket passed the way
# systemd passes it) and the unpacked client converts the examples through it.
# Port 80 is taken inside a private user and network namespace. The
# maintainer scripts run against the unpacked root.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# Re-entered by the unshare below, inside the namespace: unpacked root, work folder.
if [ "${1:-}" = "--inside-namespace" ]; then
  unpacked=$2
  work=$3
  ip link set lo up
  systemd-socket-activate -l 127.0.0.1:80 "$unpacked/usr/sbin/quillow-service" --quiet \
    >"$work/service.out" 2>&1 &
  activator=$!
  trap 'kill "$activator" 2>/dev/null || true' EXIT
  # It says so once the socket listens; the service starts at the first connection.
  for _ in $(seq 1 100); do
    grep -q '^Listening on' "$work/service.out" && break
    sleep 0.1
  done
  cp examples/*.ico examples/*.cur "$work/"
  status=0
  (cd "$work" && "$unpacked/usr/bin/quillow" '*.ico' && "$unpacked/usr/bin/quillow" '*.cur') \
    >"$work/client.out" 2>&1 || status=$?
  kill -TERM "$activator"
  service_status=0
  wait "$activator" || service_status=$?
  trap - EXIT
  if [ "$status" -ne 0 ]; then
    cat "$work/client.out" "$work/service.out" >&2
    echo "test-packages: the unpacked client failed ($status)" >&2
    exit 1
  fi
  if ! grep -q '(socket from systemd)' "$work/service.out"; then
    cat "$work/service.out" >&2
    echo "test-packages: the service did not take the passed socket" >&2
    exit 1
  fi
  if [ "$service_status" -ne 0 ]; then
    echo "test-packages: the service ended with $service_status on SIGTERM" >&2
    exit 1
  fi
  icons=$(ls "$work"/*.ico "$work"/*.cur | wc -l)
  pngs=$(ls "$work"/*.png | wc -l)
  echo "install test: $icons icons converted to $pngs PNG files through the passed socket"
  exit 0
fi

build=${1:-build}
version=$(sed -n 's/^project(quillow VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
rm -f "$build"/quillow*_amd64.deb
if ! log=$(cd "$build" && cpack -G DEB 2>&1); then
  echo "$log" >&2
  echo "test-packages: cpack failed" >&2
  exit 1
fi
packages=("$build/quillow_${version}_amd64.deb" "$build/quillow-service_${version}_amd64.deb")
for package in "${packages[@]}"; do
  [ -f "$package" ] || { echo "test-packages: $package was not made" >&2; exit 1; }
done

# Every tag is shown; only an error fails. (lintian also warns that it runs
# as root; that line is not about the packages.)
lintian_status=0
tags=$(lintian --fail-on error --pedantic --display-info "${packages[@]}" 2>&1) || lintian_status=$?
echo "$tags" | grep -v '^running with root privileges' || true
if [ "$lintian_status" -ne 0 ]; then
  echo "test-packages: lintian found errors" >&2
  exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/root" "$scratch/work"
for package in "${packages[@]}"; do dpkg -x "$package" "$scratch/root"; done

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
dpkg-deb -e "$build/quillow-service_${version}_amd64.deb" "$control"
enabled_link=$scratch/root/etc/systemd/system/sockets.target.wants/quillow-service.socket
# What dpkg sets for a maintainer script.
maintscript() {
  DPKG_ROOT=$scratch/root DPKG_MAINTSCRIPT_PACKAGE=quillow-service \
    DPKG_MAINTSCRIPT_NAME=$1 sh "$control/$1" "$2"
}
maintscript postinst configure
[ -L "$enabled_link" ] || { echo "test-packages: postinst did not enable the socket" >&2; exit 1; }
maintscript prerm remove
maintscript postrm remove
maintscript postrm purge
if [ -e "$enabled_link" ] || [ -L "$enabled_link" ]; then
  echo "test-packages: purge left the socket enabled" >&2
  exit 1
fi
echo "maintainer scripts: install enables the socket, purge clears it"

unshare --user --map-root-user --net "$root/scripts/test-packages.sh" --inside-namespace \
  "$scratch/root" "$scratch/work"
