#!/usr/bin/env bash
# The socket and threaded test programs (CTest labels "socket" and "threaded") of an
# optimised and a sanitizer build, run ROUNDS times (default 3) while busy loops keep every
# core loaded (twice the core count). Prints each test that failed even once.
#
#   scripts/stress-tests.sh [ROUNDS]
#
# Builds build/release and build/sanitize as scripts/test.sh does (incrementally when they
# exist). Packages are not installed here: run scripts/install-deps.sh once first.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-3}
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "usage: scripts/stress-tests.sh [ROUNDS]" >&2; exit 2; }
cores=$(nproc 2>/dev/null || echo 2)
source scripts/lib/build_env.sh

declare -A flags=(
  [release]="-DCMAKE_BUILD_TYPE=Release"
  [sanitize]="-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVAN_SANITIZE=ON -DQUORVAN_BUILD_BENCH=OFF"
)
builds=(release sanitize)
mkdir -p build
for b in "${builds[@]}"; do
  echo "=== $b build"
  # shellcheck disable=SC2086
  cmake -S . -B "build/$b" -G Ninja ${flags[$b]} > "build/$b.configure.log" 2>&1 ||
    { cat "build/$b.configure.log"; exit 1; }
  cmake --build "build/$b" -j "$cores"
done

busy=()
stop_busy() {
  [ ${#busy[@]} -eq 0 ] || kill "${busy[@]}" 2> /dev/null || true
}
trap stop_busy EXIT
for _ in $(seq $((2 * cores))); do
  sh -c 'while :; do :; done' &
  busy+=($!)
done
echo "=== ${#busy[@]} busy loops on $cores cores"

failures=$(mktemp "${TMPDIR:-/tmp}/quorvan-stress.XXXXXX")
for round in $(seq "$rounds"); do
  for b in "${builds[@]}"; do
    echo "=== round $round of $rounds: $b"
    log=build/stress-$b-$round.log
    ctest --test-dir "build/$b" -L 'socket|threaded' -j "$cores" --timeout 600 --output-on-failure > "$log" 2>&1 || true
    grep -E 'tests passed|No tests were found' "$log" | tail -n 1 || true
    # ctest's list of failures: "  12 - Suite.Case (Failed)".
    sed -n '/The following tests FAILED:/,$p' "$log" | grep -E '^\s+[0-9]+ - ' |
      sed -E "s/^\s+[0-9]+ - (.*) \((.*)\)$/$b \1 (\2, round $round)/" >> "$failures" || true
  done
done
stop_busy
trap - EXIT

echo
if [ -s "$failures" ]; then
  echo "=== tests that failed at least once (build, test, how, round; logs in build/stress-*.log)"
  sort "$failures"
  rm -f "$failures"
  exit 1
fi
rm -f "$failures"
echo "=== every socket and threaded test passed in $rounds rounds of both builds under load"
