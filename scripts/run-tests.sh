#!/usr/bin/env bash
# Builds everything with host warnings as errors, runs the host code's
# clang-tidy checks (scripts/tidy.sh, all host files: about 2 minutes on 6
# cores), runs each fuzzer briefly (QV_FUZZ_SECONDS, default 20) so that a
# regression fails the run, then runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh -DQV_PCI_SERIAL_VARIANT=ON -DQV_WARNINGS_AS_ERRORS=ON
scripts/tidy.sh
scripts/fuzz.sh --time "${QV_FUZZ_SECONDS:-20}" --parallel "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)"
