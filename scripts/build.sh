#!/usr/bin/env bash
# Configures and builds everything (every board's image, host libraries,
# emulator, tests) into build/. Arguments go to cmake's configure step, e.g.
# -DQV_WARNINGS_AS_ERRORS=ON (scripts/run-tests.sh); an option once given
# stays in build/'s cache.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build build
