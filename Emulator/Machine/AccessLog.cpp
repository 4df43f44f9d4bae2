/*
 * Keeps accesses in two stores: a fixed ring that every record enters, and a list that depends on
 * the trace and debugger flags.
 */
#include <Machine/AccessLog.h>

#include <algorithm>

namespace qv::emu {

void AccessLog::Record(const TraceEntry& entry) {
  recent_[recentCount_++ % recent_.size()] = entry;
  if (trace_ && kept_.size() >= limit_) {
    ++dropped_;
  } else if (trace_ || debugger_) {
    kept_.push_back(entry);
  }
  if (!trace_ && kept_.size() > kDebugRecentAccesses) {
    kept_.erase(kept_.begin());
  }
}

void AccessLog::Clear(uint64_t traceLimit) {
  limit_ = traceLimit;
  kept_.clear();
  dropped_ = 0;
  recentCount_ = 0;
}

std::vector<TraceEntry> AccessLog::Recent() const {
  const uint64_t count = std::min<uint64_t>(recentCount_, recent_.size());
  std::vector<TraceEntry> out;
  out.reserve(count);
  for (uint64_t k = 0; k < count; ++k) {
    // After 70 records in 64 slots, k = 0 gives slot (70 - 64) % 64 = 6, the oldest one left.
    out.push_back(recent_[(recentCount_ - count + k) % recent_.size()]);
  }
  return out;
}

}  // namespace qv::emu
