#!/usr/bin/env bash
# Builds everything with host warnings as errors, runs the host code's
# clang-tidy checks (scripts/tidy.sh, all host files: about 2 minutes on 6
# cores), runs each fuzzer briefly (QV_FUZZ_SECONDS, default 20) so that a
# regression fails the run, then runs every test and writes the line
# coverage of the image by the scenario suite to build/coverage/ (open
# build/coverage/html/index.html).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh -DQV_WARNINGS_AS_ERRORS=ON
scripts/tidy.sh
scripts/fuzz.sh --time "${QV_FUZZ_SECONDS:-20}" --parallel "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)"
mkdir -p build/coverage
build/quorvalin-emu coverage -o build/coverage/image.info \
  Boards/Board14/scenario.toml Tests/Gdb/install-fails.toml Tests/Qemu/q35-board14.toml
genhtml --quiet -o build/coverage/html build/coverage/image.info
