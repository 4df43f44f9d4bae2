#!/usr/bin/env bash
# Line coverage of the image: one run's tracefile, the merge of two
# scenarios (the failing install reaches lines the sample boot does not),
# and genhtml's page from the merge.
set -euo pipefail
emu=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sample=$source/Boards/Board14/scenario.toml
fails=$source/Tests/Gdb/install-fails.toml

"$emu" run --scenario "$sample" --coverage "$work/sample.info" >/dev/null
"$emu" coverage -o "$work/both.info" "$sample" "$fails" >/dev/null

hit() { awk -F'[:,]' '/^DA:/ && $3 > 0 {n++} END {print n+0}' "$1"; }
lines() { grep -c '^DA:' "$1"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

[[ $(hit "$work/sample.info") -gt 0 ]] || fail "the sample boot ran no line"
[[ $(lines "$work/sample.info") -gt $(hit "$work/sample.info") ]] || fail "every line ran: unrun lines are missing"
[[ $(lines "$work/both.info") -eq $(lines "$work/sample.info") ]] || fail "the lines with code differ between runs"
[[ $(hit "$work/both.info") -gt $(hit "$work/sample.info") ]] || fail "the merge adds no line of the failing install"
# The entry point's file ran in both scenarios: counts of 2 after the merge.
grep -A400 "^SF:.*Quorvalin/Quorvalin.cpp$" "$work/both.info" | grep -q '^DA:[0-9]*,2$' || fail "no line ran twice"

lcov --summary "$work/both.info" >"$work/summary.txt" 2>&1 || fail "lcov cannot read the tracefile: $(cat "$work/summary.txt")"
genhtml --quiet -o "$work/html" "$work/both.info" >"$work/genhtml.txt" 2>&1 || fail "genhtml: $(cat "$work/genhtml.txt")"
grep -rq "Quorvalin.cpp" "$work/html" || fail "the page does not list Quorvalin.cpp"
echo "coverage: $(hit "$work/both.info") of $(lines "$work/both.info") lines"
