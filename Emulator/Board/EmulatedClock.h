// The board's clock: emulated picoseconds, advanced only by guest work
// (instructions) and bus cycles, so every figure derived from it is
// deterministic.
#pragma once

#include <cstdint>

#include "Emulator/Board/Board.h"

namespace qv::emu {

class EmulatedClock {
 public:
  explicit EmulatedClock(const CostModel& cost) : cost_(cost) {}

  void Instructions(std::uint64_t count) { now_ += count * cost_.picosecondsPerInstruction; }
  void PortAccess() { now_ += cost_.picosecondsPerPortAccess; }
  void MmioAccess() { now_ += cost_.picosecondsPerMmioAccess; }
  // A wait the guest cannot end sooner (docs/cost-model.md, event-driven waits).
  void AdvanceTo(std::uint64_t when) { now_ = when > now_ ? when : now_; }
  std::uint64_t Now() const { return now_; }

 private:
  CostModel cost_;
  std::uint64_t now_ = 0;
};

}  // namespace qv::emu
