#!/usr/bin/env bash
# The SDR++ plug-in against the real host, headless. One plug-in binary, compiled against
# upstream SDR++'s headers, is loaded into a core built from each SDR++ tree (upstream and the
# Community Edition): the programs of target module_tests, CTest label "module", in a sanitizer
# build and an optimised one. Then the in-tree form: the repository added as a source module
# by a project shaped like SDR++'s top level, built and installed through SDR++'s module rules.
# Last, the README's plug-in build lines against the upstream tree (scripts/check-readme.sh).
#
# Trees: SDRPP_SOURCE_DIR (upstream) and SDRPP_CE_SOURCE_DIR (Community Edition); by default
# ../shared/sdrpp/upstream and ../shared/sdrpp/community beside the repository, else
# beside the checkout this clone came from. Without an upstream tree the stage is skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
source scripts/lib/stage.sh
source scripts/lib/sdrpp_trees.sh

jobs=$(nproc 2>/dev/null || echo 2)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The tree named by the variable (which must then hold one), or the first default present.
find_tree() {
  local given=$1 variable=$2 name=$3 base
  if [ -n "$given" ]; then
    [ -f "$given/core/src/module.h" ] || { echo "$variable=$given holds no SDR++ core (core/src/module.h)" >&2; exit 1; }
    (cd "$given" && pwd)
    return
  fi
  for base in $(sdrpp_tree_bases); do
    if [ -f "$base/$name/core/src/module.h" ]; then
      (cd "$base/$name" && pwd)
      return
    fi
  done
}

upstream=$(find_tree "${SDRPP_SOURCE_DIR:-}" SDRPP_SOURCE_DIR upstream)
community=$(find_tree "${SDRPP_CE_SOURCE_DIR:-}" SDRPP_CE_SOURCE_DIR community)
if [ -z "$upstream" ]; then
  stage_skip "no SDR++ tree; set SDRPP_SOURCE_DIR and SDRPP_CE_SOURCE_DIR to SDR++ and SDR++ CE checkouts, or place them in ../shared/sdrpp/{upstream,community}"
fi

# Compiler cache outside the clone (scripts/test.sh sets it up; again here when run alone).
launcher=()
if command -v ccache > /dev/null; then
  export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/quorvan-ccache}
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$repo} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

configure() {
  local dir=$1; shift
  cmake -S "$@" -B "$dir" -G Ninja "${launcher[@]}" > "$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; exit 1; }
}

# The benchmark of the plug-in's CPU in the host against the tool's, built and run for 1 s:
# that it measures at all, nothing about time (the figures: host_stream_bench with no options).
bench_smoke() {
  local dir=$1
  cmake --build "$dir" -j "$jobs" --target host_stream_bench
  timeout 120 "$dir/tests/module/host_stream_bench" --seconds 1 --runs 1 --cases lossless > "$dir/host_stream_bench.log" 2>&1 \
    || { cat "$dir/host_stream_bench.log"; echo "host_stream_bench gave no figures"; exit 1; }
  grep '^  median' "$dir/host_stream_bench.log"
}

# NAME HOST_TREE BUILD_TYPE [cmake options]: the host programs against the core of HOST_TREE.
run_flavour() {
  local name=$1 host=$2 type=$3; shift 3
  local dir=build/$name start=$SECONDS
  echo "=== SDR++ plug-in: $name ($host)"
  local headers=()
  [ "$host" = "$upstream" ] || headers=(-DSDRPP_PLUGIN_HEADERS_DIR="$upstream")
  configure "$dir" . -DCMAKE_BUILD_TYPE="$type" -DQUORVAN_BUILD_BENCH=OFF \
    -DSDRPP_SOURCE_DIR="$host" "${headers[@]}" "$@"
  cmake --build "$dir" -j "$jobs" --target module_tests
  ctest --test-dir "$dir" -L module --output-on-failure -j "$jobs" --timeout 300
  [ "$type" != Release ] || bench_smoke "$dir"
  echo "--- $name: $((SECONDS - start)) s"
}

# The repository as SDR++'s source_modules/quorvan_net_source: a project shaped like SDR++'s
# top level (its module rules and flags, its core, then the module) builds and installs it.
check_in_tree() {
  local tree=$1 dir=build/sdrpp-intree start=$SECONDS
  echo "=== SDR++ plug-in: in-tree build ($tree)"
  mkdir -p "$dir/project"
  cat > "$dir/project/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.13)
project(sdrpp)
set(SDRPP_MODULE_CMAKE "$tree/sdrpp_module.cmake")
set(SDRPP_CORE_ROOT "$tree/core/src/")
set(SDRPP_COMPILER_FLAGS -O0 -std=c++17)
set(SDRPP_MODULE_COMPILER_FLAGS \${SDRPP_COMPILER_FLAGS})
set(OPT_BACKEND_GLFW ON)
set(USE_INTERNAL_LIBCORRECT ON)
add_subdirectory("$tree/core" core)
target_precompile_headers(sdrpp_core PRIVATE <json.hpp> <regex> <string> <vector> <map> <mutex> <thread> <functional>)
add_subdirectory("$repo" source_modules/quorvan_net_source)
EOF
  configure "$dir/build" "$dir/project" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$repo/$dir/install"
  cmake --build "$dir/build" -j "$jobs"
  rm -rf "$dir/install"
  cmake --install "$dir/build" > "$dir/install.log"
  local plugin=$dir/install/lib/sdrpp/plugins/quorvan_net_source.so
  [ -f "$plugin" ] || { echo "in-tree build installed no $plugin"; exit 1; }
  local entry
  for entry in _INFO_ _INIT_ _CREATE_INSTANCE_ _DELETE_INSTANCE_ _END_; do
    nm -D --defined-only "$plugin" | grep -q " $entry\$" || { echo "$plugin exports no $entry"; exit 1; }
  done
  if [ -e "$dir/build/source_modules/quorvan_net_source/tests" ] || [ -e "$dir/build/source_modules/quorvan_net_source/sim" ]; then
    echo "in-tree build configured tests or the simulator"; exit 1
  fi
  echo "--- in-tree: $plugin with its entry points ($((SECONDS - start)) s)"
}

mkdir -p build
stage_start=$SECONDS
run_flavour sdrpp-up-sanitize "$upstream" RelWithDebInfo -DQUORVAN_SANITIZE=ON
if [ -n "$community" ]; then
  run_flavour sdrpp-ce-sanitize "$community" RelWithDebInfo -DQUORVAN_SANITIZE=ON
else
  stage_note "Community Edition skipped (set SDRPP_CE_SOURCE_DIR to an SDR++ CE checkout)"
fi
run_flavour sdrpp-up-release "$upstream" Release
[ -z "$community" ] || run_flavour sdrpp-ce-release "$community" Release
check_in_tree "$upstream"
echo "=== SDR++ plug-in: the README's build lines"
SDRPP_SOURCE_DIR=$upstream bash scripts/check-readme.sh --sdrpp
echo "=== SDR++ plug-in: $((SECONDS - stage_start)) s"
