// Guest coverage as libFuzzer reads it: each transition from one block of
// the image to the next bumps a counter in the extra-counters section
// (`__libfuzzer_extra_counters`), which libFuzzer clears before and reads
// after every execution. Blocks ever run are kept for the figures.
#pragma once

#include <cstdint>
#include <vector>

namespace qv::emu::fuzz {

class GuestCoverage {
 public:
  GuestCoverage();
  // For Cpu::ObserveBlocks; `context` is the GuestCoverage.
  static void BlockStarted(void* context, uint64_t start);
  // Before each execution: the first block follows no other.
  void StartRun() { previous_ = 0; }
  uint64_t BlocksCovered() const { return blocks_.size(); }
  // Their offsets in the image, in the order they first ran.
  const std::vector<uint64_t>& Blocks() const { return blocks_; }

 private:
  uint64_t previous_ = 0;
  std::vector<bool> seen_;  // by offset in the image's memory
  std::vector<uint64_t> blocks_;
};

}  // namespace qv::emu::fuzz
