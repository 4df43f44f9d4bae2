#!/usr/bin/env bash
# Every test, in build-test/ (apart from the user's build/): the build with
# the sanitizers and host warnings as errors, the host code's clang-tidy
# checks (scripts/tidy.sh), each fuzzer briefly (QV_FUZZ_SECONDS, default
# 20) so that a regression fails the run, every ctest test (the documented
# commands among them: Tests/Docs), the image's coverage by the scenario
# suite (build-test/coverage/html/index.html) and the README's GTKWave
# picture, taken again by scripts/vcd-screenshot.sh into build-test/ (the
# checked-in docs/vcd-gtkwave.png is that script's output) and checked not
# blank.
#
# One line per step, each step's output in build-test/logs/; a step that
# fails shows its log's end and the later steps still run (a failed build
# ends the run). The last line counts what passed and what failed: each
# ctest test once, and each other step once.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/steps.sh
dir=build-test
jobs=$(nproc)
step_logs "$dir/logs"

step "Debian packages" install-deps scripts/install-deps.sh
step "configure $dir (sanitizers, warnings as errors)" configure \
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WARNINGS_AS_ERRORS=ON
step "build everything" build cmake --build "$dir"

STEP_KEEP_GOING=1
step "clang-tidy on the host code" tidy scripts/tidy.sh --build-dir "$dir"
step "each fuzzer for ${QV_FUZZ_SECONDS:-20} s" fuzz \
  scripts/fuzz.sh --time "${QV_FUZZ_SECONDS:-20}" --parallel "$jobs"

# ctest's tests count one by one, from its closing line.
passed=$step_passed failed=$step_failed
step "ctest, $jobs at a time" ctest ctest --test-dir "$dir" --output-on-failure -j "$jobs"
summary=$(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests* failed out of \([0-9]*\)$/\1 \2/p' "$dir/logs/ctest.log")
if [[ -n $summary ]]; then
  read -r tests_failed tests_total <<<"$summary"
  step_passed=$((passed + tests_total - tests_failed)) step_failed=$((failed + tests_failed))
  printf '  %d tests passed, %d failed\n' $((tests_total - tests_failed)) "$tests_failed"
fi

cover() {
  mkdir -p "$dir/coverage"
  "$dir/quorvalin-emu" coverage -o "$dir/coverage/image.info" \
    Boards/Board14/scenario.toml Tests/Gdb/install-fails.toml Tests/Qemu/q35-board14.toml
  genhtml --branch-coverage -o "$dir/coverage/html" "$dir/coverage/image.info"
}
step "coverage of the image by the scenario suite" coverage cover
grep -E '^ *(lines|functions|branches)\.*:' "$dir/logs/coverage.log" | sed 's/^ */  /' || true
step "the README's GTKWave picture, again (not blank)" screenshot \
  scripts/vcd-screenshot.sh --build-dir "$dir" "$dir/vcd-gtkwave.png"

step_summary
