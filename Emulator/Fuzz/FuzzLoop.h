// `quorvalin-emu fuzz`: libFuzzer, in this process, drives the emulator
// running the image. Each input decodes into a scenario (InputDecoder.h),
// boots on one reused processor (ScenarioBoot) and is judged
// (Findings.h); the image's block transitions are libFuzzer's coverage. The
// first finding is written as a scenario file that `run` replays, and ends
// the process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv::emu::fuzz {

struct FuzzOptions {
  std::string image;     // empty: the scenario's, else Quorvalin.efi
  std::string scenario;  // empty: Boards/Board14/scenario.toml
  std::string corpus;    // grown by libFuzzer; empty: none kept
  std::string findings = "fuzz-findings";
  unsigned maxTotalTime = 0;       // seconds; 0: no limit
  uint64_t runs = 0;               // executions; 0: no limit
  uint64_t budget = 1'000'000;     // guest instructions before a run counts as hung
  std::vector<std::string> extra;  // libFuzzer flags, passed on as they are
};

// Exit status: 0 without a finding, 3 with one, 2 for bad input (thrown
// as InputError before fuzzing starts). Prints executions per second,
// guest blocks covered and the time to the finding at the end.
int RunFuzz(const FuzzOptions& options);

}  // namespace qv::emu::fuzz
