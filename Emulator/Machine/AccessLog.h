// The board accesses of a run as the machine saw them: the trace, when one
// is asked for (up to the scenario's limit) or a debugger is attached (its
// last kDebugRecentAccesses), and always the last kDebugRecentAccesses, in
// which a hang's polling shows.
#pragma once

#include <Report/RunResult.h>

#include <array>
#include <cstdint>
#include <vector>

namespace qv::emu {

// Accesses kept for a debugger when no full trace is asked for.
inline constexpr size_t kDebugRecentAccesses = 64;

class AccessLog {
 public:
  AccessLog(bool trace, bool debugger, uint64_t traceLimit) : trace_(trace), debugger_(debugger), limit_(traceLimit) {}

  void Record(const TraceEntry& entry);
  // Empty again, for a boot that keeps at most `traceLimit` accesses.
  void Clear(uint64_t traceLimit);

  const std::vector<TraceEntry>& Trace() const { return kept_; }
  uint64_t Dropped() const { return dropped_; }
  // The last accesses, oldest first (at most kDebugRecentAccesses).
  std::vector<TraceEntry> Recent() const;

 private:
  bool trace_, debugger_;
  uint64_t limit_;
  std::vector<TraceEntry> kept_;
  uint64_t dropped_ = 0;
  std::array<TraceEntry, kDebugRecentAccesses> recent_{};  // a ring
  uint64_t recentCount_ = 0;
};

}  // namespace qv::emu
