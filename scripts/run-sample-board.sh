#!/usr/bin/env bash
# The main job: build the driver image and run it in the emulator on the
# shipped sample board (board 14). Extra arguments go to `quorvalin-emu run`.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
exec build/quorvalin-emu run "$@"
