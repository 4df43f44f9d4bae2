#!/usr/bin/env bash
# Builds everything, runs each fuzzer briefly (QV_FUZZ_SECONDS, default 20)
# so that a regression fails the run, then runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh -DQV_PCI_SERIAL_VARIANT=ON
scripts/fuzz.sh --time "${QV_FUZZ_SECONDS:-20}" --parallel "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)"
