#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them.
#   fuzz.sh smoke            every target for 20 s (CI): enough here to pass its seeds and
#                            tens of thousands of mutations (FUZZ_SMOKE_SECONDS to change)
#   fuzz.sh run TARGET SECS  one target for SECS seconds, corpus kept in build/fuzz-corpus/TARGET
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-smoke}
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQUORVAN_BUILD_FUZZ=ON -DQUORVAN_BUILD_TESTS=OFF -DQUORVAN_BUILD_BENCH=OFF -DQUORVAN_BUILD_TOOLS=OFF \
  -DQUORVAN_SUBSYSTEMS="protocol;net;discovery" \
  > build/fuzz.configure.log 2>&1 || { cat build/fuzz.configure.log; exit 1; }
cmake --build build/fuzz -j "$(nproc 2>/dev/null || echo 2)"

targets=$(find build/fuzz/fuzz -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x | sort)
[ -n "$targets" ] || { echo "no fuzz targets built"; exit 1; }

run_target() {
  local bin=$1 secs=$2 name
  name=$(basename "$bin")
  local corpus=build/fuzz-corpus/$name
  mkdir -p "$corpus"
  local seeds=()
  [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
  echo "--- $name for ${secs}s"
  "$bin" -max_total_time="$secs" -print_final_stats=1 -rss_limit_mb=2048 "$corpus" "${seeds[@]}" 2>&1 | tail -n 12
  return "${PIPESTATUS[0]}"
}

case "$mode" in
  smoke)
    for t in $targets; do run_target "$t" "${FUZZ_SMOKE_SECONDS:-20}"; done
    echo "fuzz smoke passed"
    ;;
  run)
    run_target "build/fuzz/fuzz/$2" "${3:-600}"
    ;;
  *) echo "usage: fuzz.sh smoke | run TARGET SECONDS" >&2; exit 2 ;;
esac
