#!/usr/bin/env bash
# The whole test suite, stage by stage, with a summary at the end.
#
#   scripts/test.sh [--no-deps] [--keep-going] [STAGE...]
#
# Stages, in order (all of them when none is named):
#   release   optimised build, every test
#   readme    the README's quick starts as written (scripts/check-readme.sh)
#   sanitize  AddressSanitizer + UndefinedBehaviorSanitizer build, every test
#   tsan      the threaded programs (CTest label "threaded") under ThreadSanitizer
#   mbedtls3  the transport against mbedTLS 3.6 (TLS 1.3), built from Debian 13's source
#   arm64     64-bit ARM cross build, its tests under qemu (scripts/test-arm64.sh)
#   windows   MinGW-w64 build, its tests under wine (scripts/test-windows.sh)
#   fuzz      every fuzz target for 20 s (scripts/fuzz.sh smoke)
#   sdrpp     the plug-in inside the real SDR++ host (scripts/test-sdrpp.sh)
#
# --no-deps skips the package step (scripts/install-deps.sh). A failed stage stops the run
# unless --keep-going is given; the exit status is 1 when any stage failed.
set -euo pipefail
cd "$(dirname "$0")/.."

all_stages=(release readme sanitize tsan mbedtls3 arm64 windows fuzz sdrpp)
install_deps=1
keep_going=
stages=()
for arg in "$@"; do
  case $arg in
    --no-deps) install_deps= ;;
    --keep-going) keep_going=1 ;;
    -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option: $arg" >&2; exit 2 ;;
    *)
      if [[ " ${all_stages[*]} " != *" $arg "* ]]; then
        echo "unknown stage: $arg (stages: ${all_stages[*]})" >&2
        exit 2
      fi
      stages+=("$arg") ;;
  esac
done
[ ${#stages[@]} -gt 0 ] || stages=("${all_stages[@]}")

if [ -n "$install_deps" ]; then bash scripts/install-deps.sh; fi

jobs=$(nproc 2>/dev/null || echo 2)
source scripts/lib/build_env.sh

mkdir -p build
source scripts/lib/stage.sh

configure() {
  local name=$1; shift
  cmake -S . -B "build/$name" -G Ninja "$@" > "build/$name.configure.log" 2>&1 ||
    { cat "build/$name.configure.log"; return 1; }
}

# Runs ctest; tests that did not run (a missing privilege, say) become a note.
run_ctest() {
  local log=build/ctest-$1.log; shift
  local status=0
  ctest "$@" --output-on-failure -j "$jobs" --timeout 300 2>&1 | tee "$log" || status=$?
  local skipped
  skipped=$(grep -c '\*\*\*Skipped' "$log" || true)
  if [ "$skipped" -gt 0 ]; then stage_note "$skipped tests skipped (listed in $log)"; fi
  return "$status"
}

stage_release() {
  configure release -DCMAKE_BUILD_TYPE=Release
  cmake --build build/release -j "$jobs"
  run_ctest release --test-dir build/release
}

stage_sanitize() {
  configure sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVAN_SANITIZE=ON -DQUORVAN_BUILD_BENCH=OFF
  cmake --build build/sanitize -j "$jobs"
  run_ctest sanitize --test-dir build/sanitize
}

# Only the programs whose cases run several threads (target threaded_tests, label "threaded"):
# the stream queue's and the client's, with the simulator and the tool they start.
stage_tsan() {
  configure tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVAN_TSAN=ON \
    -DQUORVAN_BUILD_BENCH=OFF -DQUORVAN_BUILD_TOOLS=ON
  cmake --build build/tsan -j "$jobs" --target threaded_tests
  TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1} \
    run_ctest tsan --test-dir build/tsan -L threaded
}

# The transport once more against mbedTLS 3.x (TLS 1.3), built from Debian 13's source package.
stage_mbedtls3() {
  bash scripts/build-mbedtls3.sh
  configure mbedtls3-net -DCMAKE_BUILD_TYPE=Release \
    -DQUORVAN_MBEDTLS_PREFIX="$PWD/build/mbedtls3/prefix" -DQUORVAN_BUILD_BENCH=OFF -DQUORVAN_BUILD_TOOLS=OFF \
    -DQUORVAN_SUBSYSTEMS="protocol;net"
  cmake --build build/mbedtls3-net -j "$jobs" --target net_link_tests net_trust_text_tests net_private_file_tests \
    net_connection_tests net_http_tests net_websocket_tests net_stop_tests net_resumption_threads_tests
  run_ctest mbedtls3 --test-dir build/mbedtls3-net/tests/net
}

stage_readme() { bash scripts/check-readme.sh; }
stage_arm64() { bash scripts/test-arm64.sh; }
stage_windows() { bash scripts/test-windows.sh; }
stage_fuzz() { bash scripts/fuzz.sh smoke; }
stage_sdrpp() { bash scripts/test-sdrpp.sh; }

results=()
failed=
for stage in "${all_stages[@]}"; do
  [[ " ${stages[*]} " == *" $stage "* ]] || continue
  if [ -n "$failed" ] && [ -z "$keep_going" ]; then
    results+=("$(printf '%-9s %-8s %8s  %s' "$stage" "not run" "" "an earlier stage failed")")
    continue
  fi
  echo "=== stage $stage"
  notes_file=$(mktemp "${TMPDIR:-/tmp}/quorvan-stage.XXXXXX")
  started=$SECONDS
  # A subshell, so that `set -e` ends just this stage (it would be ignored under `||`).
  set +e
  (set -e; export QUORVAN_STAGE_NOTES=$notes_file; "stage_$stage")
  status=$?
  set -e
  elapsed=$((SECONDS - started))
  notes=$(paste -sd ';' "$notes_file" | sed 's/;/; /g')
  rm -f "$notes_file"
  if [ "$status" -ne 0 ]; then
    outcome=failed
    failed=1
    notes="exit status $status${notes:+; $notes}"
  elif [[ $notes == skipped:* ]]; then
    outcome=skipped
    notes=${notes#skipped: }
  else
    outcome=passed
  fi
  results+=("$(printf '%-9s %-8s %5dm%02ds  %s' "$stage" "$outcome" $((elapsed / 60)) $((elapsed % 60)) "$notes")")
done

echo
echo "=== summary (stage, outcome, time, notes)"
printf '%s\n' "${results[@]}"
[ -z "$failed" ]
