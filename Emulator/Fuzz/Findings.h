// What counts as a finding when fuzzing the image: a memory fault the guard
// pages caught, any other guest fault, a hang (the instruction budget ran
// out), pool buffers left at exit, a broken Debug Mask rule, and a Debug
// Mask member that answers a conforming caller against its contract. The same
// judgement reads a fresh `run` of the finding's scenario, so a replay
// shows the same finding.
#pragma once

#include <Report/RunResult.h>

#include <optional>
#include <string>
#include <string_view>

namespace qv::emu::fuzz {

// The kinds, as findings' files and lines name them.
inline constexpr std::string_view kMemoryFault = "memory-fault";
inline constexpr std::string_view kGuestFault = "guest-fault";
inline constexpr std::string_view kHang = "hang";
inline constexpr std::string_view kPoolLeak = "pool-leak";
inline constexpr std::string_view kDebugMask = "debug-mask";
inline constexpr std::string_view kDebugMaskMember = "debug-mask-member";

struct Finding {
  std::string kind;  // one of the kinds above
  std::string summary;  // one line
  // What stays the same when a smaller input shows the same fault: for a
  // memory fault its kind, access and where in the image (or which
  // service) it happened; else the finding's kind.
  std::string signature;
};

std::optional<Finding> JudgeRun(const RunResult& result);

}  // namespace qv::emu::fuzz
