#!/usr/bin/env bash
# Runs the host code's clang-tidy checks (.clang-tidy) with the compile
# commands of a configured build, and fails on any finding.
#
#   scripts/tidy.sh [--build-dir DIR] [--jobs N] [--changed REF]
#
#   --build-dir  build directory with compile_commands.json (default build)
#   --jobs       files checked at once (default: the number of processors)
#   --changed    only host files changed since REF (git diff REF), not all of them
#
# Host code: Emulator/, Formats/, Tests/ and Boards/Tools/ (the fuzzers are checked
# when the build directory has them, as build-fuzz does).
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)

build_dir=build
jobs=$(nproc)
changed=
while (($#)); do
  case $1 in
    --build-dir) build_dir=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --changed) changed=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) echo "tidy.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[[ -f $build_dir/compile_commands.json ]] || { echo "tidy.sh: $build_dir/compile_commands.json not found (configure first)" >&2; exit 2; }
command -v run-clang-tidy >/dev/null || { echo "tidy.sh: run-clang-tidy not found (Debian package clang-tidy)" >&2; exit 2; }

pattern="^${source_dir}/(Emulator|Formats|Tests|Boards/Tools|Fuzz)/.*\\.cpp\$"
if [[ -n $changed ]]; then
  mapfile -t files < <(git diff --name-only --diff-filter=AM "$changed" -- 'Emulator/*.cpp' 'Formats/*.cpp' 'Tests/*.cpp' 'Boards/Tools/*.cpp' 'Fuzz/*.cpp')
  if ((${#files[@]} == 0)); then
    echo "tidy.sh: no host files changed since $changed"
    exit 0
  fi
  pattern="^${source_dir}/($(printf '%s|' "${files[@]}" | sed 's/[.+]/\\&/g; s/|$//'))\$"
fi

# The DWARF reader's files include LLVM 14's headers, which clang 14 cannot
# parse as C++20 over GCC 12's library (an incomplete type in llvm/Support/
# JSON.h); the compiler that builds them has no such trouble. They are left
# out of the checks rather than checked as another language.
exclude="^${source_dir}/(Emulator/Symbols/|Tests/Emulator/Symbols/)"
mapfile -t checked < <(grep -o '"file": "[^"]*"' "$build_dir/compile_commands.json" | cut -d'"' -f4 | grep -E "$pattern" | grep -Ev "$exclude" | sort -u)
pattern="^($(printf '%s|' "${checked[@]}" | sed 's/[.+]/\\&/g; s/|$//'))\$"

# The build's own compiler may be GCC: flags clang does not know are not findings.
run-clang-tidy -quiet -p "$build_dir" -j "$jobs" -extra-arg=-Wno-unknown-warning-option "$pattern" \
  > "$build_dir/tidy.log" 2>&1 || {
  grep -E "(warning|error):" "$build_dir/tidy.log" | sort -u | head -50 >&2
  echo "tidy.sh: findings above; the whole output is in $build_dir/tidy.log" >&2
  exit 1
}
echo "tidy.sh: no findings ($(grep -c '^clang-tidy' "$build_dir/tidy.log" || true) files checked)"
