# Steps of the two commands, one line each, their output in a log:
#   source scripts/steps.sh; step_logs DIR; step "what it does" LOGNAME command...
# A step that fails shows the end of its log and ends the script with the
# closing line (step_summary), unless STEP_KEEP_GOING=1, when it is counted
# and the script goes on.
step_dir=
step_passed=0
step_failed=0
step_logs() {
  step_dir=$1
  mkdir -p "$step_dir"
}
step() {
  local label=$1 log=$step_dir/$2.log
  shift 2
  printf '%-64s log: %s\n' "$label" "$log"
  if "$@" >"$log" 2>&1; then
    step_passed=$((step_passed + 1))
    return 0
  fi
  step_failed=$((step_failed + 1))
  printf 'failed: %s; the last lines of %s:\n' "$label" "$log" >&2
  tail -n 30 "$log" | sed 's/^/  /' >&2
  if [[ ${STEP_KEEP_GOING:-0} != 1 ]]; then
    step_summary
    exit 1
  fi
  return 0
}
# "N passed, N failed", and the status: 0 only when nothing failed.
step_summary() {
  printf '%d passed, %d failed\n' "$step_passed" "$step_failed"
  ((step_failed == 0))
}
