/*
 * Hands out guest addresses by moving a mark up through the range, with a map of the live buffers
 * beside it. Free drops the map entry but never moves the mark back, so total allocation uses up
 * the range, not what is live.
 */
#include <Firmware/Pool.h>

#include <algorithm>

namespace qv::emu {

uint64_t Pool::Allocate(uint64_t size, std::string owner, uint64_t caller) {
  constexpr uint64_t kAlign = 16;
  // Refusing sizes beyond the whole range first keeps the rounding below from wrapping near 2^64.
  if (size > end_ - base_) {
    return 0;
  }
  // Size 0 still gets an address of its own. Size 20 rounds to 32 and, with the gap, moves next_
  // by 48.
  uint64_t rounded = size == 0 ? kAlign : (size + kAlign - 1) & ~(kAlign - 1);
  // A 16-byte gap after each buffer keeps a small overrun off the next one.
  uint64_t footprint = rounded + kAlign;
  if (footprint > end_ - next_) {
    return 0;
  }
  uint64_t address = next_;
  next_ += footprint;
  live_[address] = PoolBlock{address, size, std::move(owner), caller};
  liveBytes_ += size;
  ++use_.allocations;
  use_.allocatedBytes += size;
  use_.peakBytes = std::max(use_.peakBytes, liveBytes_);
  use_.peakBuffers = std::max<uint64_t>(use_.peakBuffers, live_.size());
  return address;
}

bool Pool::Free(uint64_t address) {
  auto it = live_.find(address);
  if (it == live_.end()) {
    return false;
  }
  liveBytes_ -= it->second.size;
  live_.erase(it);
  return true;
}

const PoolBlock* Pool::Find(uint64_t address) const {
  auto it = live_.find(address);
  return it == live_.end() ? nullptr : &it->second;
}

std::vector<PoolBlock> Pool::Live() const {
  std::vector<PoolBlock> blocks;
  for (const auto& [address, block] : live_) {
    blocks.push_back(block);
  }
  return blocks;
}

}  // namespace qv::emu
