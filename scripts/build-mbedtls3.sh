#!/usr/bin/env bash
# Builds mbedTLS 3.x (with TLS 1.3) from Debian 13's source package into
# build/mbedtls3/prefix, so the transport can be tested against both major versions.
# With NAME and a CMake toolchain file, cross-builds the same source into
# build/mbedtls3-NAME/prefix instead (the Windows and ARM builds).
# The archive is the one this machine already uses: its URIs are read from the
# system's apt sources, through a private apt configuration that changes nothing
# outside build/. Skips everything when the prefix is already installed.
set -euo pipefail
cd "$(dirname "$0")/.."

root=$PWD/build/mbedtls3
target=${1:-}
toolchain=${2:-}
if [ -n "$target" ]; then
  [ -f "$toolchain" ] || { echo "usage: $0 [NAME TOOLCHAIN_FILE]" >&2; exit 2; }
  out=$PWD/build/mbedtls3-$target
  toolchain_args=(-DCMAKE_TOOLCHAIN_FILE="$(cd "$(dirname "$toolchain")" && pwd)/$(basename "$toolchain")")
else
  out=$root
  toolchain_args=()
fi
prefix=$out/prefix
if [ -f "$prefix/.installed" ]; then
  echo "mbedTLS 3 already built in $prefix"
  exit 0
fi

fetch_source() {
  rm -rf "$root/apt" "$root/src"
  mkdir -p "$root/apt/sources.list.d" "$root/apt/lists/partial" "$root/apt/cache/archives/partial" "$root/src"

  local sources=/etc/apt/sources.list.d/debian.sources uri keyring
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

  local apt_opts=(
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
  touch "$root/src/.ready"
}

[ -f "$root/src/.ready" ] || fetch_source

rm -rf "$out/build" "$prefix"
mkdir -p "$out"
cmake -S "$root/src/mbedtls" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${toolchain_args[@]}" \
  -DENABLE_TESTING=OFF -DENABLE_PROGRAMS=OFF -DUSE_SHARED_MBEDTLS_LIBRARY=OFF \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DMBEDTLS_FATAL_WARNINGS=OFF \
  -DCMAKE_INSTALL_PREFIX="$prefix" > "$out/configure.log" 2>&1 || { cat "$out/configure.log"; exit 1; }
cmake --build "$out/build" -j "$(nproc 2>/dev/null || echo 2)" > "$out/build.log" 2>&1 || { tail -n 40 "$out/build.log"; exit 1; }
cmake --install "$out/build" > /dev/null
touch "$prefix/.installed"
echo "mbedTLS 3 installed in $prefix"
