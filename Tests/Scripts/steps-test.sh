#!/usr/bin/env bash
# The two commands' steps (scripts/steps.sh): one line a step with its log,
# a failing step's log end on stderr, the later steps still run with
# STEP_KEEP_GOING=1, a fatal failure ends the script, and the closing line
# counts both.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cat >"$work/steps.sh" <<SH
source "$source_dir/scripts/steps.sh"
step_logs "$work/logs"
step "a step that passes" ok echo fine
STEP_KEEP_GOING=1
step "a step that fails" bad sh -c 'for i in \$(seq 40); do echo line \$i; done; exit 3'
step "a step after it" later true
STEP_KEEP_GOING=0
step "a fatal step" fatal false
step "never run" never true
SH
status=0
bash "$work/steps.sh" >"$work/out.txt" 2>"$work/err.txt" || status=$?
((status == 1)) || fail "exit status $status, expected 1"
expected_out="a step that passes                                               log: $work/logs/ok.log
a step that fails                                                log: $work/logs/bad.log
a step after it                                                  log: $work/logs/later.log
a fatal step                                                     log: $work/logs/fatal.log
2 passed, 2 failed"
[[ $(cat "$work/out.txt") == "$expected_out" ]] || fail "stdout: $(cat "$work/out.txt")"
grep -qx "failed: a step that fails; the last lines of $work/logs/bad.log:" "$work/err.txt" || fail "no log end: $(cat "$work/err.txt")"
grep -qx "  line 40" "$work/err.txt" || fail "the log's last line is not shown"
grep -q "  line 10$" "$work/err.txt" && fail "more than the log's end is shown"
[[ $(cat "$work/logs/ok.log") == fine ]] || fail "the step's output is not in its log"
[[ ! -e $work/logs/never.log ]] || fail "a step after a fatal one ran"
echo "steps: ok"
