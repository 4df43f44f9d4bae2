#!/usr/bin/env bash
# The main job: build what the sample-board run needs (the driver image,
# Firmware.bin, quorvalin-emu and the sample volume), optimised and without
# sanitizers, in build-run/, then run the image in the emulator on board 14.
# Extra arguments go to `quorvalin-emu run`. One line per step; the package
# installer's and the build's output go to build-run/logs/. The test
# command (scripts/run-tests.sh) keeps its sanitizer build in build/.
# QV_JOBS sets the build's parallel jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-run
logs=$dir/logs
mkdir -p "$logs"

# Runs a step with its output in a log; on failure shows the log's end.
logged() {
  local label=$1 log=$2
  shift 2
  printf '%s (log: %s)\n' "$label" "$log"
  if ! "$@" >"$log" 2>&1; then
    printf 'failed: %s; the last lines of %s:\n' "$label" "$log" >&2
    tail -n 30 "$log" >&2
    exit 1
  fi
}

logged "[1/3] Debian packages" "$logs/install-deps.log" scripts/install-deps.sh
logged "[2/3] configure $dir (Release, no sanitizers)" "$logs/configure.log" \
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_SANITIZE=OFF
logged "[3/3] build the image, Firmware.bin, quorvalin-emu and the sample volume" "$logs/build.log" \
  cmake --build "$dir" -j "${QV_JOBS:-$(nproc)}" --target QuorvalinImage FirmwareBinary quorvalin-emu qv_board_tables
exec "$dir/quorvalin-emu" run "$@"
