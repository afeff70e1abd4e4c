#!/bin/sh
# Installs the Debian packages that the build, the tests and the demo need. Does
# nothing when they are all present; otherwise installs the missing ones with apt-get
# (as root, or through sudo).
set -eu

packages="
  cmake ninja-build g++ pkg-config python3
  gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libsdl2-ttf-dev libpng-dev libfreetype-dev libcairo2-dev libunicorn-dev libcli11-dev libcapstone-dev gdb-multiarch
  fonts-liberation fonts-dejavu-core
  clang libclang-rt-14-dev clang-format
  xvfb xauth sigrok-cli libxtst6
  libserialport-dev libsigrok-dev libfftw3-dev libx11-dev
  emscripten chromium nodejs python3
  python3-pyvisa python3-pyvisa-py python3-numpy python3-matplotlib
"
# The browser test's driver comes from the npm registry; npm ships inside
# some nodejs packages and is a package of its own in Debian's.
if ! command -v npm >/dev/null 2>&1; then
  packages="$packages npm"
fi

if ! command -v dpkg-query >/dev/null 2>&1; then
  # shellcheck disable=SC2086
  echo "setup: this machine has no dpkg; install by hand:" $packages >&2
  exit 1
fi

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing="$missing $p"
  fi
done
if [ -z "$missing" ]; then
  exit 0
fi

echo "setup: installing$missing"
if [ "$(id -u)" -eq 0 ]; then
  as_root=""
elif command -v sudo >/dev/null 2>&1; then
  as_root="sudo"
else
  echo "setup: need root (or sudo) to install:$missing" >&2
  exit 1
fi
$as_root apt-get update
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y --no-install-recommends $missing
