# What a test stage tells the summary of scripts/test.sh (sourced, not run).
#   stage_skip REASON  the whole stage cannot run here: says why and ends the script with 0
#   stage_note TEXT    a part of the stage did not run, or something the summary should show
# Run alone, a stage just prints these; under scripts/test.sh they also reach its summary
# through the file named by QUORVAN_STAGE_NOTES.

stage_note() {
  echo "($*)"
  if [ -n "${QUORVAN_STAGE_NOTES:-}" ]; then echo "$*" >> "$QUORVAN_STAGE_NOTES"; fi
}

stage_skip() {
  echo "=== skipped: $*"
  if [ -n "${QUORVAN_STAGE_NOTES:-}" ]; then echo "skipped: $*" >> "$QUORVAN_STAGE_NOTES"; fi
  exit 0
}
