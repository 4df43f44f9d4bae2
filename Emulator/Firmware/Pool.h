// Pool memory in a guest address range. Every buffer handed to the guest is
// tracked with the service that made it, so buffers not freed are reported.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qv::emu {

struct PoolBlock {
  uint64_t address = 0;
  uint64_t size = 0;
  std::string owner;   // the service that allocated it
  uint64_t caller = 0;  // the guest's return address
};

// How much pool the guest held: the most bytes and buffers outstanding at
// once, and every allocation made for it.
struct PoolUse {
  uint64_t peakBytes = 0;
  uint64_t peakBuffers = 0;
  uint64_t allocations = 0;
  uint64_t allocatedBytes = 0;
};

class Pool {
 public:
  Pool(uint64_t base, uint64_t size) : base_(base), end_(base + size), next_(base) {}

  // 0 when the range is exhausted. Buffers are 16-byte aligned and never
  // reused, so a stale pointer never aliases a newer buffer.
  uint64_t Allocate(uint64_t size, std::string owner, uint64_t caller);
  // False when `address` is not the start of a live buffer.
  bool Free(uint64_t address);
  const PoolBlock* Find(uint64_t address) const;

  std::vector<PoolBlock> Live() const;
  const PoolUse& Use() const { return use_; }
  uint64_t Base() const { return base_; }
  uint64_t End() const { return end_; }

 private:
  uint64_t base_;
  uint64_t end_;
  uint64_t next_;
  std::map<uint64_t, PoolBlock> live_;
  uint64_t liveBytes_ = 0;
  PoolUse use_;
};

}  // namespace qv::emu
