#!/usr/bin/env bash
# Builds mbedTLS 3.x (with TLS 1.3) from Debian 13's source package into
# build/mbedtls3/prefix, so the transport can be tested against both major versions.
# The archive is the one this machine already uses: its URIs are read from the
# system's apt sources, through a private apt configuration that changes nothing
# outside build/. Skips everything when the prefix is already installed.
set -euo pipefail
cd "$(dirname "$0")/.."

root=$PWD/build/mbedtls3
prefix=$root/prefix
if [ -f "$prefix/.installed" ]; then
  echo "mbedTLS 3 already built in $prefix"
  exit 0
fi

rm -rf "$root"
mkdir -p "$root/apt/sources.list.d" "$root/apt/lists/partial" "$root/apt/cache/archives/partial" "$root/src"

sources=/etc/apt/sources.list.d/debian.sources
uri=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }' "$sources")
keyring=$(awk '/^Signed-By:/ { print $2; exit }' "$sources")
[ -n "$uri" ] || { echo "no archive URI found in $sources" >&2; exit 1; }

{
  echo "Types: deb-src"
  echo "URIs: $uri"
  echo "Suites: trixie"
  echo "Components: main"
  [ -n "$keyring" ] && echo "Signed-By: $keyring"
} > "$root/apt/sources.list.d/trixie-src.sources"

apt_opts=(
  -o Dir::Etc::SourceList=/dev/null
  -o Dir::Etc::SourceParts="$root/apt/sources.list.d"
  -o Dir::State::Lists="$root/apt/lists"
  -o Dir::Cache="$root/apt/cache"
)
apt-get "${apt_opts[@]}" update -qq
(cd "$root/src" && apt-get "${apt_opts[@]}" source --download-only mbedtls -qq \
  && dpkg-source -x --no-check ./*.dsc mbedtls >/dev/null)

# Same threading options as Debian's own binary package: connections may run on
# several threads.
(cd "$root/src/mbedtls" && python3 scripts/config.py set MBEDTLS_THREADING_C \
  && python3 scripts/config.py set MBEDTLS_THREADING_PTHREAD)

cmake -S "$root/src/mbedtls" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DENABLE_TESTING=OFF -DENABLE_PROGRAMS=OFF -DUSE_SHARED_MBEDTLS_LIBRARY=OFF \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DMBEDTLS_FATAL_WARNINGS=OFF \
  -DCMAKE_INSTALL_PREFIX="$prefix" > "$root/configure.log" 2>&1 || { cat "$root/configure.log"; exit 1; }
cmake --build "$root/build" -j "$(nproc 2>/dev/null || echo 2)" > "$root/build.log" 2>&1 || { tail -n 40 "$root/build.log"; exit 1; }
cmake --install "$root/build" > /dev/null
touch "$prefix/.installed"
echo "mbedTLS 3 installed in $prefix"
