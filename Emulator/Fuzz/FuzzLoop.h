// `quorvalin-emu fuzz`: libFuzzer, in this process, drives the emulator
// running the image. Each input decodes into a scenario (InputDecoder.h),
// boots on one reused processor (FuzzSession.h) and is judged
// (Findings.h); the image's block transitions are libFuzzer's coverage. A
// finding is written as a scenario file that `run` replays, and ends the
// process as a crash ends a libFuzzer target.
//
// libFuzzer's parallel and maintenance modes (-fork, -jobs, -merge,
// -minimize_crash) start inner processes through the shell from the
// command line they were given. This command gives libFuzzer its own
// executable's path and, after -ignore_remaining_args=1 (which libFuzzer
// carries along without reading), `fuzz` with the image, scenario, budget
// and findings folder; InnerCommandLine turns such a command back into
// `fuzz ... -- LIBFUZZER-FLAGS`.
#pragma once

#include <Fuzz/FuzzSession.h>

#include <cstdint>
#include <optional>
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
  uint64_t budget = kDefaultBudget;
  std::vector<std::string> extra;  // libFuzzer flags and inputs, passed on as they are
  std::string figures;             // set in inner processes: where their figures go
};

// Exit status: 0 without a finding, 3 with one, 2 for bad input (thrown
// as InputError before fuzzing starts). Prints executions per second,
// guest blocks covered and the time to the finding at the end; with inner
// processes, their sums.
int RunFuzz(const FuzzOptions& options);

// For a command line that libFuzzer built to start an inner process
// (PROGRAM FLAGS... -ignore_remaining_args=1 fuzz OPTIONS...), the same as
// PROGRAM fuzz OPTIONS... -- FLAGS...; nothing for any other.
std::optional<std::vector<std::string>> InnerCommandLine(int argc, const char* const* argv);

// The name the hidden option of inner processes has on the command line.
inline constexpr const char* kFiguresOption = "--figures";

}  // namespace qv::emu::fuzz
