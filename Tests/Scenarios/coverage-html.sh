#!/usr/bin/env bash
# Coverage of the image: one run's tracefile, the merge of scenarios (the
# failing install and a missing Config Database protocol reach code the
# sample boot does not), hit counts, functions with inlined ones, branches,
# the lines with no code of their own, and genhtml's and lcov's reading of
# the same figures.
set -euo pipefail
emu=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sample=$source/Boards/Board14/scenario.toml
fails=$source/Tests/Gdb/install-fails.toml
cat >"$work/no-config-database.toml" <<TOML
image = "\${build}/Quorvalin.efi"
volumes = ["\${build}/Boards/sample.fv"]
[protocols]
config_database = false
[board]
cmos_print_level = 0x80000042
TOML

"$emu" run --scenario "$sample" --coverage "$work/sample.info" >/dev/null
"$emu" coverage -o "$work/all.info" "$sample" "$fails" "$work/no-config-database.toml" >"$work/coverage.txt"

hit() { awk -F'[:,]' '/^DA:/ && $3 > 0 {n++} END {print n+0}' "$1"; }
lines() { grep -c '^DA:' "$1"; }
record() { awk -v f="$2" '/^SF:/ {on = ($0 ~ f "$")} on' "$1"; }  # one file's record
fail() { echo "FAIL: $*" >&2; exit 1; }

[[ $(hit "$work/sample.info") -gt 0 ]] || fail "the sample boot ran no line"
[[ $(lines "$work/sample.info") -gt $(hit "$work/sample.info") ]] || fail "every line ran: unrun lines are missing"
[[ $(lines "$work/all.info") -eq $(lines "$work/sample.info") ]] || fail "the lines with code differ between runs"
[[ $(hit "$work/all.info") -gt $(hit "$work/sample.info") ]] || fail "the merge adds no line of the failing install"

# Hit counts: the installer's loop runs once per section read (three tables
# and the read that ends it), so the loop's lines count 4 in one boot.
installer=$(record "$work/sample.info" Quorvalin/Quorvalin.cpp)
loop=$(grep -n 'Status = Volume->ReadSection' "$source/Quorvalin/Quorvalin.cpp" | cut -d: -f1)
grep -qx "DA:$loop,4" <<<"$installer" || fail "ReadSection's line $loop did not count 4 runs: $(grep "^DA:$loop," <<<"$installer")"
# Functions, inlined ones among them: FixTableChecksum is only ever inlined,
# once for each of the three tables.
grep -qx 'FNDA:3,FixTableChecksum' <<<"$installer" || fail "FixTableChecksum was not entered 3 times"
grep -q '^FN:[0-9]*,InstallBoardAcpiTables$' <<<"$installer" || fail "no FN record of the installer"
# The Config Database error path: its branch never taken in a clean boot,
# taken once in the merge; its message line has no code of its own (the
# error paths share one report call), and is listed as such.
message=$(grep -n 'Error in locating Config Database protocol' "$source/Quorvalin/Quorvalin.cpp" | cut -d: -f1)
check=$((message - 1))
grep -qx "BRDA:$check,0,0,0" <<<"$installer" || fail "line $check's error branch ran in a clean boot"
grep -qx "BRDA:$check,0,0,1" <<<"$(record "$work/all.info" Quorvalin/Quorvalin.cpp)" ||
  fail "line $check's error branch was not taken by the scenario without the protocol"
grep -qx ".*/Quorvalin/Quorvalin.cpp:$message" "$work/all.info.no-code" || fail "line $message not listed without code"
grep -q "^DA:$message," <<<"$installer" && fail "line $message is in the tracefile with code of its own"

# lcov and genhtml read the same totals the command printed.
read -r lh lf fh ff bh bf < <(sed -n 's/^coverage: \([0-9]*\) of \([0-9]*\) lines with code ran.*, \([0-9]*\) of \([0-9]*\) functions.*, \([0-9]*\) of \([0-9]*\) branch directions.*/\1 \2 \3 \4 \5 \6/p' "$work/coverage.txt")
[[ -n ${bf:-} ]] || fail "no totals line: $(cat "$work/coverage.txt")"
genhtml --branch-coverage -o "$work/html" "$work/all.info" >"$work/genhtml.txt" 2>&1 || fail "genhtml: $(cat "$work/genhtml.txt")"
grep -q "lines\.*: .* ($lh of $lf lines)" "$work/genhtml.txt" || fail "genhtml's lines differ: $(cat "$work/genhtml.txt")"
grep -q "functions\.*: .* ($fh of $ff functions)" "$work/genhtml.txt" || fail "genhtml's functions differ: $(cat "$work/genhtml.txt")"
grep -q "branches\.*: .* ($bh of $bf branches)" "$work/genhtml.txt" || fail "genhtml's branches differ: $(cat "$work/genhtml.txt")"
lcov --summary "$work/all.info" >"$work/summary.txt" 2>&1 || fail "lcov cannot read the tracefile: $(cat "$work/summary.txt")"
grep -rq "Quorvalin.cpp" "$work/html" || fail "the page does not list Quorvalin.cpp"
echo "coverage: $lh of $lf lines, $fh of $ff functions, $bh of $bf branch directions"
