#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a set time, then prints
# executions and findings per fuzzer. Exits non-zero when any fuzzer found
# something (or could not run).
#
#   scripts/fuzz.sh [--time SECONDS] [--parallel N] [--build-dir DIR] [--no-build] [NAME...]
#
#   --time       seconds per fuzzer (default 60)
#   --parallel   fuzzers run at once (default 1)
#   --build-dir  build directory (default build-fuzz); configured with clang and QV_FUZZ=ON
#   --no-build   use the fuzzers already built there (the `fuzz` build target passes this)
#   NAME...      fuzzers to run (default: all that are configured; folder names under Fuzz/)
#
# Each fuzzer keeps its growing corpus in <build>/fuzz/work/<NAME> (seeded from
# Fuzz/<NAME>/corpus and Fuzz/<NAME>/regressions, which are only read) and
# writes what it finds to <build>/fuzz/artifacts/<NAME>/. See docs/fuzzing.md.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)

time_per_fuzzer=60
parallel=1
build_dir=build-fuzz
build=1
names=()
while (($#)); do
  case $1 in
    --time) time_per_fuzzer=$2; shift 2 ;;
    --parallel) parallel=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) names+=("$1"); shift ;;
  esac
done
[[ $time_per_fuzzer =~ ^[0-9]+$ ]] || { echo "fuzz.sh: --time needs whole seconds" >&2; exit 2; }
[[ $parallel =~ ^[1-9][0-9]*$ ]] || { echo "fuzz.sh: --parallel needs a positive number" >&2; exit 2; }

if ((build)); then
  scripts/install-deps.sh
  CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DQV_FUZZ=ON >/dev/null
fi
fuzz_dir=$(cd "$build_dir" && pwd)/fuzz

if ((${#names[@]} == 0)); then
  # Every fuzzer the configuration registered (the emulator's need its libraries).
  for options in "$fuzz_dir"/fuzz_*.options; do
    [[ -e $options ]] || continue
    name=$(basename "$options" .options)
    names+=("${name#fuzz_}")
  done
  if ((${#names[@]} == 0)); then
    echo "fuzz.sh: no fuzzers configured in $build_dir (configure with -DQV_FUZZ=ON)" >&2
    exit 2
  fi
fi
if ((build)); then
  cmake --build "$build_dir" --target "${names[@]/#/fuzz_}"
fi

run_one() {
  local name=$1
  local binary=$fuzz_dir/fuzz_$name
  local work=$fuzz_dir/work/$name
  local artifacts=$fuzz_dir/artifacts/$name
  local log=$fuzz_dir/logs/$name.log
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  rm -f "$artifacts"/*
  if [[ ! -x $binary ]]; then
    echo "no fuzzer binary $binary" >"$log"
    echo 127 >"$log.rc"
    return
  fi
  # Its flags, as a fuzzing service reads them: `name = value` lines of the
  # [libfuzzer] section, files named relative to the fuzzer's folder.
  local options=() line
  if [[ -f $fuzz_dir/fuzz_$name.options ]]; then
    while IFS= read -r line; do
      if [[ $line =~ ^([a-z_]+)\ *=\ *(.*)$ ]]; then
        local value=${BASH_REMATCH[2]}
        [[ ${BASH_REMATCH[1]} == dict ]] && value=$fuzz_dir/$value
        options+=("-${BASH_REMATCH[1]}=$value")
      fi
    done <"$fuzz_dir/fuzz_$name.options"
  fi
  local inputs=("$work" "$source_dir/Fuzz/$name/corpus")
  [[ -d $source_dir/Fuzz/$name/regressions ]] && inputs+=("$source_dir/Fuzz/$name/regressions")
  local rc=0
  "$binary" -max_total_time="$time_per_fuzzer" -print_final_stats=1 -timeout=25 -rss_limit_mb=2048 \
    -artifact_prefix="$artifacts/" "${options[@]}" "${inputs[@]}" >"$log" 2>&1 || rc=$?
  echo "$rc" >"$log.rc"
}

echo "Fuzzing ${#names[@]} target(s) for ${time_per_fuzzer} s each, ${parallel} at a time"
running=0
for name in "${names[@]}"; do
  run_one "$name" &
  running=$((running + 1))
  if ((running >= parallel)); then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

final_stat() {  # final_stat <log> <name>: the value libFuzzer printed as stat::<name>
  sed -n "s/^stat::$2: *//p" "$1" | tail -n 1
}

failed=0
printf '\n%-16s %12s %10s %10s %9s %9s\n' fuzzer executions exec/s new-units corpus findings
for name in "${names[@]}"; do
  log=$fuzz_dir/logs/$name.log
  rc=$(cat "$log.rc" 2>/dev/null || echo 127)
  artifacts=$fuzz_dir/artifacts/$name
  findings=$(find "$artifacts" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
             -o -name 'oom-*' \) 2>/dev/null | wc -l)
  if ((rc != 0 && findings == 0)); then
    findings=1  # died without leaving an input: see the log
  fi
  corpus=$(find "$fuzz_dir/work/$name" -maxdepth 1 -type f 2>/dev/null | wc -l)
  printf '%-16s %12s %10s %10s %9s %9s\n' "$name" "$(final_stat "$log" number_of_executed_units)" \
    "$(final_stat "$log" average_exec_per_sec)" "$(final_stat "$log" new_units_added)" "$corpus" "$findings"
  if ((findings)); then
    failed=1
    echo "  log: $log" >&2
    find "$artifacts" -maxdepth 1 -type f -printf '  input: %p\n' >&2 2>/dev/null || true
    grep -m 3 -E 'FUZZ FINDING|ERROR: (AddressSanitizer|libFuzzer|LeakSanitizer|memory-fault|guest-fault|hang|pool-leak|debug-mask)|runtime error' "$log" | sed 's/^/  /' >&2 || true
  fi
done
exit "$failed"
