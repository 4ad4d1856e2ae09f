#!/usr/bin/env bash
# Installs what is needed, then builds and runs the whole test suite twice:
# an optimised build and an AddressSanitizer/UndefinedBehaviorSanitizer build; then the
# threaded programs under ThreadSanitizer, the transport against mbedTLS 3, the ARM64 build
# under qemu, the Windows build under wine, a short smoke run of every fuzz target, and the
# SDR++ plug-in in the real SDR++ host (scripts/test-sdrpp.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# A compiler cache outside the clone, shared by every build here: repeated runs (CI) recompile
# only what changed. Paths are taken relative to the clone, so clones elsewhere hit it too.
if command -v ccache > /dev/null; then
  export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/quorvan-ccache}
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi

run_suite() {
  local name=$1; shift
  echo "=== $name build"
  cmake -S . -B "build/$name" -G Ninja "$@" > "build/$name.configure.log" 2>&1 || { cat "build/$name.configure.log"; exit 1; }
  cmake --build "build/$name" -j "$jobs"
  echo "=== $name tests"
  ctest --test-dir "build/$name" --output-on-failure -j "$jobs" --timeout 300
}

mkdir -p build
run_suite release -DCMAKE_BUILD_TYPE=Release
run_suite sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVAN_SANITIZE=ON -DQUORVAN_BUILD_BENCH=OFF

# Only the programs whose cases run several threads (target threaded_tests, label "threaded"):
# the stream queue's and the client's, with the simulator and the tool they start.
echo "=== ThreadSanitizer build"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVAN_TSAN=ON \
  -DQUORVAN_BUILD_BENCH=OFF -DQUORVAN_BUILD_TOOLS=ON \
  > build/tsan.configure.log 2>&1 || { cat build/tsan.configure.log; exit 1; }
cmake --build build/tsan -j "$jobs" --target threaded_tests
echo "=== ThreadSanitizer tests"
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1} \
  ctest --test-dir build/tsan -L threaded --output-on-failure -j "$jobs" --timeout 300

# The transport once more against mbedTLS 3.x (TLS 1.3), built from Debian 13's source package.
echo "=== mbedTLS 3 transport build"
bash scripts/build-mbedtls3.sh
cmake -S . -B build/mbedtls3-net -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUORVAN_MBEDTLS_PREFIX="$PWD/build/mbedtls3/prefix" -DQUORVAN_BUILD_BENCH=OFF -DQUORVAN_BUILD_TOOLS=OFF \
  -DQUORVAN_SUBSYSTEMS="protocol;net" \
  > build/mbedtls3-net.configure.log 2>&1 || { cat build/mbedtls3-net.configure.log; exit 1; }
cmake --build build/mbedtls3-net -j "$jobs" --target net_link_tests net_connection_tests net_http_tests net_websocket_tests
echo "=== mbedTLS 3 transport tests"
ctest --test-dir build/mbedtls3-net/tests/net --output-on-failure -j "$jobs" --timeout 300

# Other platforms: 64-bit ARM Linux under qemu.
bash scripts/test-arm64.sh
# Windows: the MinGW-w64 build, its tests under wine.
bash scripts/test-windows.sh

echo "=== fuzz smoke"
bash scripts/fuzz.sh smoke

# The plug-in in the real SDR++ host, both flavours, when SDR++ source trees are at hand.
bash scripts/test-sdrpp.sh
