#!/usr/bin/env bash
# The main job: build every artefact README.md and docs/ show (every board's
# image and its debug link, the shipped one's lines link, Firmware.bin,
# quorvalin-emu, qv-mkfv, Quorvalin.ffs, the sample and dispatch volumes, the
# dead-loop, planted-fault and faulty-driver images, fuzz_Image, the guest
# Linux: the `user-tree` target, listed in CMakeLists.txt), optimised and without
# sanitizers, in build/, then run the image in the emulator on board 14.
# Extra arguments go to `quorvalin-emu run`. One line per step; the package
# installer's, configure's and the build's output go to build/logs/. The test
# command (scripts/run-tests.sh) keeps its sanitizer build apart, in build-test/.
# QV_JOBS sets the build's parallel jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/steps.sh
dir=build
step_logs "$dir/logs"

step "Debian packages" install-deps scripts/install-deps.sh
step "configure $dir (Release, no sanitizers)" configure \
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_SANITIZE=OFF
step "build every artefact the docs show (target user-tree)" build \
  cmake --build "$dir" -j "${QV_JOBS:-$(nproc)}" --target user-tree
exec "$dir/quorvalin-emu" run "$@"
