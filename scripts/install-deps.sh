#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the demo need.
# Idempotent: asks apt only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libmbedtls-dev nlohmann-json3-dev libvolk2-dev
  libboost-dev libssl-dev openssl
  nginx-light python3 python3-websockets
  dpkg-dev
  libfftw3-dev libglfw3-dev libzstd-dev libgl-dev  # the SDR++ core, for the plug-in build
  locales-all  # every locale without generation: tests read numbers under de_DE
  iproute2 avahi-daemon python3-zeroconf  # discovery tests: responders inside network namespaces
  g++-mingw-w64-x86-64-posix wine64 wine  # the Windows build, its tests run under wine
  g++-aarch64-linux-gnu qemu-user  # the 64-bit ARM build, its tests run under qemu
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  # Packages such as avahi-daemon and nginx start their services on install; the tests run
  # their own copies, so none is started (no announcement on the real network, no port 80).
  policy=/usr/sbin/policy-rc.d
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" > /dev/null
    "${sudo_cmd[@]}" chmod 755 "$policy"
    trap '"${sudo_cmd[@]}" rm -f "$policy"' EXIT
  fi
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
