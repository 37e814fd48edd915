#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; does nothing
# when they are all present. Needs root (or sudo) only when one is missing.
set -eu
packages=(
  cmake ninja-build g++ make pkg-config
  clang libclang-rt-dev
  libgtest-dev
  libtomlplusplus-dev libc-ares-dev
  libmbedtls-dev
  libslirp-dev
  python3 python3-pytest python3-pytest-xdist python3-pytest-timeout python3-serial
  socat
  chromium
  gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
  qemu-system-arm
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Node.js and npm for the browser tests; any install that provides both will do.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

# The browser tests' npm packages (playwright-core only; it drives the
# system's Chromium, so no browser is downloaded), from the lock file.
install_browser_packages() {
  local dir
  dir="$(cd "$(dirname "$0")/.." && pwd)/tests/browser"
  [ -d "$dir/node_modules/playwright-core" ] && return 0
  echo "install-deps: installing the browser tests' npm packages" >&2
  (cd "$dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
}

if [ ${#missing[@]} -eq 0 ]; then
  install_browser_packages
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
