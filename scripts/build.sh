#!/usr/bin/env bash
# Configures and builds everything (image, host libraries, emulator, tests)
# into build/. Arguments go to cmake's configure step, e.g.
# -DQV_PCI_SERIAL_VARIANT=ON (scripts/run-tests.sh) to build the PCI-serial
# variant image as well; an option once given stays in build/'s cache.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build build
