#!/usr/bin/env bash
# The host-independent code (stream, protocol, net, discovery, ui and the command-line tool)
# built for Windows with MinGW-w64, and every test program of that build run under wine
# through ctest. Wine runs headless in a private prefix under build/, with one wineserver
# for the whole stage.
#
# As root the wine stage runs inside a network namespace made here: loopback plus a veth
# pair with known addresses. Nothing then reaches the machine's own network, and the adapter
# enumeration is checked against known interfaces. Wine's sockets and its adapter list come
# from the wineserver's side, so the wineserver is started inside the namespace as well.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
started=$SECONDS
source scripts/lib/stage.sh

if ! command -v wine > /dev/null || ! command -v wineserver > /dev/null ||
   ! command -v x86_64-w64-mingw32-g++-posix > /dev/null; then
  stage_skip "needs wine and MinGW-w64's x86_64-w64-mingw32-g++-posix"
fi

jobs=$(nproc 2>/dev/null || echo 2)
toolchain=$repo/cmake/toolchains/mingw-w64-x86_64.cmake
build=build/mingw
namespace_prefix=qwin-

export WINEPREFIX=$repo/build/mingw-wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

ns=
cleanup() {
  wineserver -k > /dev/null 2>&1 || true
  if [ -n "$ns" ]; then ip netns delete "$ns" > /dev/null 2>&1 || true; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Namespaces of runs that were killed before their clean-up (named after their process).
remove_abandoned_namespaces() {
  local name pid
  for name in $(ip netns list 2>/dev/null | awk '{ print $1 }'); do
    case $name in "$namespace_prefix"*) ;; *) continue ;; esac
    pid=${name#"$namespace_prefix"}
    [[ $pid =~ ^[0-9]+$ ]] && ! kill -0 "$pid" 2>/dev/null || continue
    # What it left running in there (ctest, wine programs, its wineserver) goes with it.
    ip netns pids "$name" 2>/dev/null | xargs -r kill -9 2>/dev/null || true
    ip netns delete "$name" || true
  done
}

# qa: up, two addresses (usable); qc: down (left out); lo: loopback (left out).
make_namespace() {
  ns=$namespace_prefix$$
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  ip -n "$ns" link add qa type veth peer name qb
  ip -n "$ns" link add qc type veth peer name qd
  ip -n "$ns" addr add 10.99.7.1/24 dev qa
  ip -n "$ns" addr add 10.99.17.1/16 dev qa
  ip -n "$ns" addr add 10.99.9.1/24 dev qc
  ip -n "$ns" link set qa up
  ip -n "$ns" link set qb up
  local deadline=$((SECONDS + 10))
  until ip -n "$ns" -o link show dev qa | grep -q "state UP"; do
    [ $SECONDS -lt $deadline ] || { echo "the namespace's veth pair did not come up" >&2; exit 1; }
    sleep 0.1
  done
  export QUORVAN_TEST_USABLE="10.99.7.1/24 10.99.17.1/16" QUORVAN_TEST_UNUSABLE="127.0.0.1 10.99.9.1"
}

inside() {
  if [ -n "$ns" ]; then ip netns exec "$ns" "$@"; else "$@"; fi
}

echo "=== Windows build (MinGW-w64)"
bash scripts/build-mbedtls3.sh mingw "$toolchain"
launcher=()
if [ -n "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ]; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER="${CMAKE_C_COMPILER_LAUNCHER:-$CMAKE_CXX_COMPILER_LAUNCHER}"
            -DCMAKE_CXX_COMPILER_LAUNCHER="$CMAKE_CXX_COMPILER_LAUNCHER")
fi
# The plug-in's own sources compiled against SDR++'s headers (MinGW cannot link with the
# MSVC-built SDR++ of Windows users), when an SDR++ tree is at hand.
sdrpp_headers=
source scripts/lib/sdrpp_trees.sh
for tree in "${SDRPP_SOURCE_DIR:-}" $(for base in $(sdrpp_tree_bases); do echo "$base/upstream"; done); do
  if [ -n "$tree" ] && [ -f "$tree/core/src/module.h" ]; then
    sdrpp_headers=$(cd "$tree" && pwd)
    break
  fi
done
[ -n "$sdrpp_headers" ] || stage_note "no SDR++ tree: the plug-in's compile check against its headers is skipped"
mkdir -p build
# Test cases are listed when ctest runs (not after each link), so that wine starts only here.
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DQUORVAN_MBEDTLS_PREFIX="$repo/build/mbedtls3-mingw/prefix" -DQUORVAN_BUILD_BENCH=OFF \
  -DQUORVAN_SUBSYSTEMS="protocol;net;discovery;ui" -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST \
  -DSDRPP_COMPILE_CHECK_DIR="$sdrpp_headers" \
  "${launcher[@]}" > "$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j "$jobs"

echo "=== Windows tests (wine)"
use_namespace=
if [ "$(id -u)" = 0 ] && command -v ip > /dev/null; then
  use_namespace=1
  remove_abandoned_namespaces
fi
# A wineserver left by a killed run would serve this one from outside the namespace.
wineserver -k > /dev/null 2>&1 || true
if [ -n "$use_namespace" ]; then
  make_namespace
else
  stage_note "not root: no network namespace; the adapter enumeration test is skipped"
fi
# The server first (it stays 30 s after its last client, should a kill skip the clean-up);
# then the prefix is made, or brought up to date, in about 7 s the first time.
mkdir -p "$WINEPREFIX"
inside wineserver -p30 || { echo "cannot start a wineserver for $WINEPREFIX" >&2; exit 1; }
inside wine wineboot --init > /dev/null 2>&1
inside ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
echo "=== Windows build and tests: $((SECONDS - started)) s"
