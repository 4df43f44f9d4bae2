#!/usr/bin/env bash
# Builds every libFuzzer target as a distributed fuzzing service's build
# script does: compilers, flags and the fuzzing engine come from the
# environment, and what the service runs is left in $OUT, one folder:
#
#   fuzz_<Name>                   each target (fuzz_Image: the image on the emulator)
#   fuzz_<Name>.options           its libFuzzer flags, in a [libfuzzer] section
#   fuzz_<Name>.dict              its dictionary, where it has one
#   fuzz_<Name>_seed_corpus.zip   its seeds and kept regression inputs
#   fuzz_Image.toml, Quorvalin.efi, Firmware.bin, Boards/sample.fv
#                                 what fuzz_Image boots (found beside it)
#
# Environment, each with a default for a build on this machine:
#   CC, CXX              clang, clang++
#   CFLAGS, CXXFLAGS     address and undefined-behaviour sanitizers and
#                        -fsanitize=fuzzer-no-link; applied to every host source
#   LIB_FUZZING_ENGINE   -fsanitize=fuzzer; what each target links as libFuzzer
#   OUT                  build-service/out
#   WORK                 build-service/work (the build tree goes in it)
# Needs the packages of scripts/install-deps.sh. See docs/fuzzing.md.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
default_flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link"
default_flags+=" -fno-omit-frame-pointer -O1 -gline-tables-only"
CC=${CC:-clang}
CXX=${CXX:-clang++}
CFLAGS=${CFLAGS:-$default_flags}
CXXFLAGS=${CXXFLAGS:-$default_flags}
LIB_FUZZING_ENGINE=${LIB_FUZZING_ENGINE:--fsanitize=fuzzer}
OUT=${OUT:-$src/build-service/out}
WORK=${WORK:-$src/build-service/work}
build=$WORK/quorvalin

# The service's flags replace the project's sanitizer and fuzzer flags
# (QV_SANITIZE off, QV_FUZZ_ENGINE set); the image and the firmware keep
# their own, as they are not host code.
CC=$CC CXX=$CXX cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE= \
  -DCMAKE_C_FLAGS="$CFLAGS" -DCMAKE_CXX_FLAGS="$CXXFLAGS" \
  -DQV_FUZZ=ON -DQV_SANITIZE=OFF -DQV_FUZZ_ENGINE="$LIB_FUZZING_ENGINE" >/dev/null

targets=()
for options in "$build"/fuzz/fuzz_*.options; do
  targets+=("$(basename "$options" .options)")
done
cmake --build "$build" --target "${targets[@]}"

mkdir -p "$OUT"
cp -R "$build/fuzz/." "$OUT/"
echo "build-fuzzers.sh: ${#targets[@]} targets in $OUT: ${targets[*]}"
