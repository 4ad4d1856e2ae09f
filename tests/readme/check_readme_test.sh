#!/usr/bin/env bash
# scripts/check-readme.sh against small READMEs: blocks run in order and in the right folders,
# a failing block fails the check and stops the blocks after it, and the server a block
# started is stopped at the end either way.
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/quorvan-readme-test.XXXXXX")
trap 'rm -rf "$dir"' EXIT
export READMETEST_DIR=$dir

# A stand-in server: says ready, serves until its input ends, then leaves a mark.
cat > "$dir/server.sh" <<'EOF'
echo "$$" > "$READMETEST_DIR/server.pid"
echo "ready port=0"
cat > /dev/null
touch "$READMETEST_DIR/server.ended"
EOF

fence='```'
server_block="<!-- readme-check: server -->
${fence}sh
bash \"\$READMETEST_DIR/server.sh\"   # a comment
${fence}"
in_tmp='case $PWD in "${TMPDIR:-/tmp}"/*) ;; *) echo "run block outside TMPDIR: $PWD"; exit 1 ;; esac'
at_top='test -f scripts/check-readme.sh'

# name | expected status (0 or "fail") | README text | files that must exist | files that must not
cases=(
  "passes|0|${server_block}
<!-- readme-check: build -->
${fence}sh
${at_top}
export READMETEST_MARK=built
${fence}
<!-- readme-check: run -->
${fence}sh
${in_tmp}
test \"\$READMETEST_MARK\" = built && test -f \"\$READMETEST_DIR/server.pid\"
touch \"\$READMETEST_DIR/ran\"
${fence}|ran server.ended|"
  "failing block|fail|${server_block}
<!-- readme-check: run -->
${fence}sh
false
touch \"\$READMETEST_DIR/ran\"
${fence}|server.ended|ran"
  "unmarked blocks are not run|0|<!-- readme-check: run -->
${fence}sh
touch \"\$READMETEST_DIR/ran\"
${fence}

${fence}sh
touch \"\$READMETEST_DIR/unmarked\"
${fence}|ran|unmarked"
  "server never ready|fail|<!-- readme-check: server -->
${fence}sh
true
${fence}
<!-- readme-check: run -->
${fence}sh
touch \"\$READMETEST_DIR/ran\"
${fence}||ran"
  "nothing marked|fail|${fence}sh
true
${fence}||"
  "unknown kind|fail|<!-- readme-check: sometimes -->
${fence}sh
true
${fence}||"
)

failures=0
for entry in "${cases[@]}"; do
  IFS='|' read -r -d '' name expected text present absent < <(printf '%s\0' "$entry")
  rm -f "$dir"/ran "$dir"/unmarked "$dir"/server.pid "$dir"/server.ended
  printf '%s\n' "$text" > "$dir/README.md"
  bash "$repo/scripts/check-readme.sh" --readme "$dir/README.md" > "$dir/log" 2>&1
  status=$?
  problem=
  if [ "$expected" = 0 ] && [ "$status" -ne 0 ]; then problem="exit status $status, expected 0"; fi
  if [ "$expected" = fail ] && [ "$status" -eq 0 ]; then problem="exit status 0, expected a failure"; fi
  for f in $present; do [ -e "$dir/$f" ] || problem+=" $f missing;"; done
  for f in $absent; do [ ! -e "$dir/$f" ] || problem+=" $f should not exist;"; done
  if [ -n "$problem" ]; then
    echo "FAILED: $name: $problem"
    sed 's/^/    /' "$dir/log"
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
done
[ "$failures" -eq 0 ]
