#!/usr/bin/env bash
# Installs what is needed, then builds and runs the whole test suite twice:
# an optimised build and an AddressSanitizer/UndefinedBehaviorSanitizer build,
# followed by a short smoke run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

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

echo "=== fuzz smoke"
bash scripts/fuzz.sh smoke
