// What counts as a finding when fuzzing the image: a memory fault the guard
// pages caught, any other guest fault, a hang (the instruction budget ran
// out), pool buffers left at exit, and a broken Debug Mask rule. The same
// judgement reads a fresh `run` of the finding's scenario, so a replay
// shows the same finding.
#pragma once

#include <Report/RunResult.h>

#include <optional>
#include <string>

namespace qv::emu::fuzz {

struct Finding {
  // "memory-fault", "guest-fault", "hang", "pool-leak", "debug-mask"
  std::string kind;
  std::string summary;  // one line
};

std::optional<Finding> JudgeRun(const RunResult& result);

}  // namespace qv::emu::fuzz
