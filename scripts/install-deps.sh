#!/usr/bin/env bash
# Installs the Debian packages a set needs; does nothing when they are all
# present. Needs root (or sudo) only when one is missing.
#   install-deps.sh run    what make run needs: the compiler, CMake and Ninja,
#                          the libraries the simulator links
#   install-deps.sh test   (the default) all of that and what the tests need:
#                          clang, GoogleTest, pytest, the browser, the cross
#                          toolchain, QEMU, stress-ng, tshark (captures), gdb
#                          (the memory soak's look at the allocator) and the
#                          npm packages
set -eu
run_packages=(
  cmake ninja-build g++ make pkg-config
  libtomlplusplus-dev libc-ares-dev
  libmbedtls-dev
  liblwip-dev
  libslirp-dev
  socat
)
test_packages=(
  clang libclang-rt-dev
  libgtest-dev
  python3 python3-pytest python3-pytest-xdist python3-pytest-timeout python3-serial
  openssl
  gdb
  stress-ng
  tshark
  inetutils-telnet
  chromium
  gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
  qemu-system-arm
)
set_name="${1:-test}"
case "$set_name" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: install-deps.sh [run|test]" >&2
    exit 2
    ;;
esac
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Node.js and npm for the browser tests; any install that provides both will do.
if [ "$set_name" = test ] && { ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; }; then
  missing+=(nodejs npm)
fi

# The browser tests' npm packages (playwright-core only; it drives the
# system's Chromium, so no browser is downloaded), from the lock file.
# lwIP's sources for the lwIP network stack's build, which make test builds
# too (scripts/fetch-lwip.sh: Debian's liblwip is built for a hosted system,
# so the module compiles its own).
fetch_lwip() {
  [ "$set_name" = test ] || return 0
  "$(dirname "$0")/fetch-lwip.sh"
}

install_browser_packages() {
  local dir
  [ "$set_name" = test ] || return 0
  dir="$(cd "$(dirname "$0")/.." && pwd)/tests/browser"
  [ -d "$dir/node_modules/playwright-core" ] && return 0
  echo "install-deps: installing the browser tests' npm packages" >&2
  (cd "$dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
}

if [ ${#missing[@]} -eq 0 ]; then
  install_browser_packages
  fetch_lwip
  exit 0
fi

echo "install-deps: installing ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then
  apt=(apt-get)
elif command -v sudo >/dev/null 2>&1; then
  apt=(sudo apt-get)
else
  echo "install-deps: missing packages: ${missing[*]}" >&2
  echo "install-deps: run as root: apt-get install ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${apt[@]}" update -qq
"${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
install_browser_packages
fetch_lwip
