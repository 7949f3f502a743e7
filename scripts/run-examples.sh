#!/usr/bin/env bash
# Sets up, builds and runs the main job on a fresh Debian machine: installs
# what is missing, builds a Release into build-run/, starts quillow-service on
# the client's own address (127.0.0.1:80) unless a quillow-service already
# listens there, converts examples/*.ico and examples/*.cur with the client,
# lists the PNG files written and stops the service it started. Icons are
# never sent to another program that happens to hold port 80.
#
# Port 80 needs root or the capability to bind it. As a normal user without
# either, the service and the client run together in a private user and
# network namespace (unshare), where binding port 80 needs no privilege; if
# the kernel refuses that too, the script says what to do.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=build-run
service=$build/service/app/quillow-service
client=$build/src/app/quillow

port_in_use() { (exec 3<>/dev/tcp/127.0.0.1/80) 2>/dev/null; }

# True when what listens on 127.0.0.1:80 answers /healthz as quillow-service does.
is_our_service() {
  local reply
  reply=$(timeout 5 bash -c 'exec 3<>/dev/tcp/127.0.0.1/80 &&
    printf "GET /healthz HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n" >&3 &&
    cat <&3' 2>/dev/null) || return 1
  [[ $reply == "HTTP/1.1 200 "* && $reply == *$'\r\n\r\nok' ]]
}

wait_for_service() {
  for _ in $(seq 1 100); do
    port_in_use && return 0
    sleep 0.1
  done
  return 1
}

convert_examples() {
  local status=0
  for pattern in 'examples/*.ico' 'examples/*.cur'; do
    "$client" "$pattern" || status=$?
  done
  echo
  echo "PNG files written:"
  ls -l examples/*.png
  return $status
}

# Starts the service in the background, converts, stops the service.
run_with_own_service() {
  "$service" --quiet >"$build/service.out" 2>&1 &
  local pid=$!
  trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true' EXIT
  if ! wait_for_service; then
    cat "$build/service.out" >&2
    echo "quillow-service did not start." >&2
    exit 1
  fi
  head -n 1 "$build/service.out"
  local status=0
  convert_examples || status=$?
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  trap - EXIT
  echo "quillow-service stopped."
  return $status
}

can_bind_port_80() {
  [ "$(id -u)" -eq 0 ] && return 0
  [ "$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start 2>/dev/null || echo 1024)" -le 80 ] && return 0
  command -v getcap >/dev/null && getcap "$service" 2>/dev/null | grep -q cap_net_bind_service && return 0
  return 1
}

# Re-entered by the unshare below: already built, now inside the namespace.
if [ "${1:-}" = "--inside-namespace" ]; then
  ip link set lo up
  run_with_own_service
  exit $?
fi

scripts/setup-debian.sh

echo "Building (Release) into $build/ ..."
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLOW_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target quillow quillow-service >/dev/null

rm -f examples/*.png
if port_in_use && is_our_service; then
  echo "A quillow-service already listens on 127.0.0.1:80; using it."
  convert_examples
elif ! port_in_use && can_bind_port_80; then
  run_with_own_service
elif unshare --user --map-root-user --net true 2>/dev/null; then
  if port_in_use; then
    echo "Another program holds 127.0.0.1:80; running the service and the client in a private network namespace instead."
  else
    echo "Port 80 needs root; running the service and the client in a private network namespace instead."
  fi
  unshare --user --map-root-user --net "$root/scripts/run-examples.sh" --inside-namespace
else
  cat >&2 <<EOF
quillow-service must listen on 127.0.0.1:80 (the client's built-in address), and
this user may not bind ports below 1024 or another program holds that port. Do
one of these, then run this script again:
  sudo setcap cap_net_bind_service=+ep $root/$service
  sudo $root/scripts/run-examples.sh
or start the service yourself as root:  sudo $root/$service
EOF
  exit 1
fi
