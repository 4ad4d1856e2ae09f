#!/usr/bin/env bash
# 64-bit ARM Linux: cross-builds the stream core and the transport (against mbedTLS 3
# cross-built for arm64) and runs their tests under qemu-aarch64 with the cross sysroot.
# Only correctness is checked here: nothing is timed under emulation.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/stage.sh

toolchain=cmake/toolchains/aarch64-linux-gnu.cmake
for tool in aarch64-linux-gnu-g++ qemu-aarch64; do
  if ! command -v "$tool" > /dev/null; then
    stage_skip "$tool not found (scripts/install-deps.sh installs it)"
  fi
done
jobs=$(nproc 2>/dev/null || echo 2)

echo "=== ARM64 build"
bash scripts/build-mbedtls3.sh arm64 "$toolchain"
cmake -S . -B build/arm64 -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$PWD/$toolchain" \
  -DQUORVAN_MBEDTLS_PREFIX="$PWD/build/mbedtls3-arm64/prefix" \
  -DQUORVAN_BUILD_BENCH=OFF -DQUORVAN_SUBSYSTEMS="protocol;net" \
  > build/arm64.configure.log 2>&1 || { cat build/arm64.configure.log; exit 1; }
cmake --build build/arm64 -j "$jobs" --target stream_tests stream_queue_tests \
  net_link_tests net_trust_text_tests net_private_file_tests net_connection_tests net_http_tests \
  net_websocket_tests net_stop_tests net_resumption_threads_tests \
  quorvan-net

echo "=== ARM64 tests (qemu-aarch64)"
# The tool's test programs start it as a child, which qemu cannot follow without binfmt:
# they are not built here (the tool is run once below instead).
for area in stream net; do
  ctest --test-dir "build/arm64/tests/$area" --output-on-failure -j "$jobs" --timeout 300 -E '^net_tool_tests_NOT_BUILT$'
done

# The tool once, for its version (made at build time) and a help page.
echo "=== ARM64 tool (qemu-aarch64)"
tool=(qemu-aarch64 -L /usr/aarch64-linux-gnu build/arm64/tools/quorvan-net/quorvan-net)
version=$("${tool[@]}" --version)
echo "$version"
[[ $version =~ ^quorvan-net\ [0-9]+\.[0-9]+\.[0-9]+(\ \(.+\))?$ ]] || { echo "unexpected --version: $version" >&2; exit 1; }
page=$("${tool[@]}" decode --help)
grep -q "^EXIT STATUS$" <<< "$page" || { echo "decode --help shows no page" >&2; exit 1; }
