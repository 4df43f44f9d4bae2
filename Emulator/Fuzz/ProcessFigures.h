// The figures of the inner processes of libFuzzer's parallel and
// maintenance modes (-fork, -jobs, -merge, -minimize_crash): each inner
// process leaves one record in a folder the outer process made, and the
// outer adds them up when it ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv::emu::fuzz {

struct ProcessFigures {
  bool merging = false;  // a merge step re-running inputs, not fuzzing
  int64_t startNs = 0;   // steady clock, which every process on the host shares
  int64_t endNs = 0;
  uint64_t executions = 0;
  std::string finding;  // its kind, or empty
  int64_t findingNs = 0;
  std::vector<uint64_t> blocks;  // offsets in the image of the blocks it ran
};

int64_t SteadyNowNs();

// One file per process in `dir`.
void WriteProcessFigures(const std::filesystem::path& dir, const ProcessFigures& figures);

struct FiguresTotal {
  uint64_t fuzzingExecutions = 0;
  uint64_t mergingExecutions = 0;
  unsigned fuzzingProcesses = 0;  // that ran an input
  unsigned mostAtOnce = 0;        // fuzzing processes running inputs at the same time
  uint64_t blocks = 0;            // distinct, over all processes
  std::optional<std::string> firstFinding;
  int64_t firstFindingNs = 0;
};

// Adds `own` (this process's figures) to every record in `dir`.
FiguresTotal AddUpProcessFigures(const std::filesystem::path& dir, const ProcessFigures& own);

}  // namespace qv::emu::fuzz
