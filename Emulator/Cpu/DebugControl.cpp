/*
 * Decides where the guest stops for the debugger. Accessed only stores a watchpoint hit; the next
 * BeforeInstruction hands it out, ahead of a step, a breakpoint and the interrupt poll. A stop
 * from there also ends single-stepping, so the debugger sets it again to go on stepping.
 */
#include <Cpu/DebugControl.h>

namespace qv::emu {

namespace {

// Instructions between two StopRequested questions.
constexpr uint64_t kDebugPollInterval = 4096;

}  // namespace

bool DebugControl::RemoveBreakpoint(uint64_t address) {
  auto it = breakpoints_.find(address);
  if (it == breakpoints_.end()) {
    return false;
  }
  // Inserted twice, a breakpoint survives the first removal.
  if (--it->second == 0) {
    breakpoints_.erase(it);
  }
  return true;
}

void DebugControl::InsertWatchpoint(uint64_t address, uint64_t length, WatchKind kind) {
  watches_.push_back(Watch{address, length, kind});
}

bool DebugControl::RemoveWatchpoint(uint64_t address, uint64_t length, WatchKind kind) {
  for (auto it = watches_.begin(); it != watches_.end(); ++it) {
    if (*it == Watch{address, length, kind}) {
      watches_.erase(it);
      return true;
    }
  }
  return false;
}

void DebugControl::Clear() {
  breakpoints_.clear();
  watches_.clear();
  pendingWatch_.reset();
  singleStep_ = false;
}

std::optional<DebugStop> DebugControl::BeforeInstruction(uint64_t address) {
  if (pendingWatch_) {
    DebugStop stop = *pendingWatch_;
    pendingWatch_.reset();
    singleStep_ = false;
    return stop;
  }
  // Trapped's address excuses one step and is dropped at the next instruction, matching or not; a
  // breakpoint there still stops.
  bool resumedHere = skipStepAt_ == address;
  skipStepAt_ = UINT64_MAX;
  if (singleStep_ && !resumedHere) {
    singleStep_ = false;
    return DebugStop{DebugStop::Step, address};
  }
  if (breakpoints_.contains(address)) {
    singleStep_ = false;
    return DebugStop{DebugStop::Breakpoint, address};
  }
  if (++pollCountdown_ >= kDebugPollInterval) {
    pollCountdown_ = 0;
    if (debugger_->StopRequested()) {
      singleStep_ = false;
      return DebugStop{DebugStop::Interrupt, address};
    }
  }
  return std::nullopt;
}

void DebugControl::Accessed(bool write, uint64_t address, uint64_t size) {
  for (const Watch& w : watches_) {
    // Half-open ranges must overlap: four bytes at 0xFFE hit a watch on 0x1000. The stop reports
    // the watch's address, not the access's.
    bool kindMatches = w.kind == WatchKind::Access || (w.kind == WatchKind::Write) == write;
    if (kindMatches && address < w.address + w.length && w.address < address + size) {
      pendingWatch_ = DebugStop{DebugStop::Watchpoint, w.address, w.kind};
      break;
    }
  }
}

}  // namespace qv::emu
