#!/usr/bin/env bash
# Runs the command blocks of README.md that are marked for it, so that the README's quick
# starts keep working. A marker is an HTML comment on the line before the block's fence:
#   <!-- readme-check: build -->   run at the top of the repository
#   <!-- readme-check: server -->  one command, started at the top of the repository and left
#                                  running (its input held open) until a line "ready ..."
#                                  comes; stopped at the end by closing its input
#   <!-- readme-check: run -->     run in a fresh folder under $TMPDIR
#   <!-- readme-check: sdrpp -->   run at the top of the repository, only with --sdrpp
#                                  (SDRPP_SOURCE_DIR must name an SDR++ source tree)
#
#   scripts/check-readme.sh [--sdrpp] [--list] [--readme FILE]
#
# The blocks run in order in one shell with `set -e`. Without --sdrpp the sdrpp blocks are
# left out; with it only they run. As root (or where user namespaces are allowed) everything
# runs inside a network namespace of its own holding only loopback, so a server a block
# starts on a fixed port meets nothing else and nothing leaves the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
source scripts/lib/stage.sh

want=plain
list=
readme=README.md
while [ $# -gt 0 ]; do
  case $1 in
    --sdrpp) want=sdrpp ;;
    --list) list=1 ;;
    --readme) readme=${2:?--readme needs a file}; shift ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvan-readme.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 scripts/lib/readme_blocks.py "$readme" "$want" "$work" > "$work/script.sh"
if [ -n "$list" ]; then cat "$work/script.sh"; exit 0; fi
if ! grep -q '^# block ' "$work/script.sh"; then
  echo "$readme has no block marked for this check" >&2
  exit 1
fi

# A network namespace of our own: unshare as root, else inside a user namespace.
isolate=()
if unshare --net true 2> /dev/null; then
  isolate=(unshare --net)
elif unshare --net --map-root-user true 2> /dev/null; then
  isolate=(unshare --net --map-root-user)
else
  stage_note "README check on the machine's own loopback (no network namespace here)"
fi

started=$SECONDS
status=0
# The blocks' own servers are stopped by the script; the bound is for a block that hangs.
timeout --kill-after=20 1800 "${isolate[@]}" bash "$work/script.sh" "$repo" "$work" || status=$?
echo "README check: $((SECONDS - started)) s, exit status $status"
exit "$status"
