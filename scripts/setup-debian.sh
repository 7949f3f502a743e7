#!/usr/bin/env bash
# Installs the Debian packages that building and testing Quillow need, where
# they are missing. Runs apt-get only when something is missing.
set -euo pipefail
# One line per concern, so that a feature adds its own line.
packages=(
  cmake g++ make pkg-config clang-format          # build, and the format check
  libgtest-dev googletest libbenchmark-dev         # tests and benchmarks
  zlib1g-dev libpng-dev libdeflate-dev             # images and compression
  libmicrohttpd-dev libcpp-httplib-dev             # the service's HTTP library and its measured peer
  icoutils iproute2 locales                        # reference decoder, private namespaces, GBK locale
  libsystemd-dev systemd                           # socket activation, systemd-analyze, systemd-socket-activate
  dpkg-dev file lintian man-db init-system-helpers # Debian packages (shlibdeps), their checks, deb-systemd-helper
  libzip-dev                                       # the web page's ZIP of a job's PNGs
  libpixman-1-dev libjpeg62-turbo-dev libwebp-dev  # the icon maker: scaling, JPEG and WebP pictures
  util-linux                                       # prlimit: the client's out-of-memory test
  strace                                           # the end-to-end bench's system calls per file
  libhiredis-dev redis-server nginx-light          # several instances: shared job store, proxy in front
  liblz4-dev                                       # several instances: the icons kept in Redis, compressed
  nftables vde2                                    # simulated hosts: partitions, delay (the kernel may lack netem)
  prometheus-cpp-dev nlohmann-json3-dev python3-prometheus-client  # metrics, JSON logs, their checks
  chromium fonts-wqy-microhei unzip                # the page's browser tests: browser, Chinese glyphs, ZIP reader
)
for option in "$@"; do
  case "$option" in
    # The 32-bit toolchain rebuilds the sample library in examples/programs.
    --windows) packages+=(wine wine64 g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
                          g++-mingw-w64-i686-posix binutils-mingw-w64-i686) ;;
    --fuzz) packages+=(clang libclang-rt-14-dev) ;;  # libFuzzer (scripts/fuzz.sh)
    *) echo "unknown option: $option" >&2; exit 2 ;;
  esac
done
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
