#!/usr/bin/env bash
# Configures and builds everything (every board's image, host libraries,
# emulator, tests) as the test command does, with the sanitizers, into
# build-test/, without running anything. The user's build/ is the main
# command's (scripts/run-sample-board.sh). Arguments go to cmake's
# configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WARNINGS_AS_ERRORS=ON "$@" >/dev/null
cmake --build build-test
