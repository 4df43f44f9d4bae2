#include "Pool.h"

#include "Bytes.h"
#include "ReportWriter.h"

namespace qv::firmware {

namespace {

constexpr uint64_t kPoolBytes = 4 * 1024 * 1024;
constexpr uint64_t kFirmwareBytes = 2 * 1024 * 1024;
constexpr uint64_t kPoolAlignment = 16;
constexpr uint64_t kPoolGap = 16;  // keeps a small overrun off the next buffer

alignas(4096) uint8_t mPoolArena[kPoolBytes];
alignas(4096) uint8_t mFirmwareArena[kFirmwareBytes];
uint64_t mPoolUsed;
uint64_t mFirmwareUsed;
PoolBlock mBlocks[kMaxPoolBlocks];
uint32_t mBlockCount;
uint64_t mLiveBytes;
uint64_t mLiveBuffers;
PoolUse mUse;
const PoolBacking* mBacking;

// Offset of the next `alignment`-aligned byte at or after `used` within an
// arena starting at `base`, or false when `size` bytes no longer fit.
bool Reserve(uint8_t* base, uint64_t capacity, uint64_t& used, uint64_t size, uint64_t alignment, uint64_t* offset) {
  uint64_t address = reinterpret_cast<uint64_t>(base) + used;
  uint64_t aligned = (address + alignment - 1) & ~(alignment - 1);
  uint64_t start = aligned - reinterpret_cast<uint64_t>(base);
  if (start > capacity || size > capacity - start) {
    return false;
  }
  used = start + size;
  *offset = start;
  return true;
}

void* ArenaAllocate(uint64_t size) {
  uint64_t offset = 0;
  uint64_t footprint = (size == 0 ? kPoolAlignment : size) + kPoolGap;
  if (size > kPoolBytes || !Reserve(mPoolArena, kPoolBytes, mPoolUsed, footprint, kPoolAlignment, &offset)) {
    return nullptr;
  }
  return mPoolArena + offset;
}

PoolBlock* LiveBlock(const void* buffer) {
  auto address = reinterpret_cast<uint64_t>(buffer);
  for (uint32_t i = 0; i < mBlockCount; ++i) {
    if (mBlocks[i].address == address && mBlocks[i].live) {
      return &mBlocks[i];
    }
  }
  return nullptr;
}

}  // namespace

void ResetPool(const PoolBacking* backing) {
  for (uint32_t i = 0; i < mBlockCount; ++i) {
    if (mBlocks[i].live && mBacking != nullptr) {
      mBacking->release(reinterpret_cast<void*>(mBlocks[i].address));
    }
  }
  mBacking = backing;
  mPoolUsed = mFirmwareUsed = 0;
  mBlockCount = 0;
  mLiveBytes = mLiveBuffers = 0;
  mUse = PoolUse{};
}

void* PoolAllocate(uint64_t size, const char* owner, uint64_t caller) {
  if (mBlockCount == kMaxPoolBlocks) {
    return nullptr;
  }
  void* buffer = mBacking != nullptr ? mBacking->allocate(size) : ArenaAllocate(size);
  if (buffer == nullptr) {
    return nullptr;
  }
  mBlocks[mBlockCount++] = PoolBlock{reinterpret_cast<uint64_t>(buffer), size, owner, caller, true};
  ReportLine("pool-alloc").Hex(reinterpret_cast<uint64_t>(buffer)).Decimal(size).Word(owner).Hex(caller).End();
  mLiveBytes += size;
  ++mLiveBuffers;
  ++mUse.allocations;
  mUse.allocatedBytes += size;
  mUse.peakBytes = mLiveBytes > mUse.peakBytes ? mLiveBytes : mUse.peakBytes;
  mUse.peakBuffers = mLiveBuffers > mUse.peakBuffers ? mLiveBuffers : mUse.peakBuffers;
  return buffer;
}

bool PoolFree(const void* buffer) {
  PoolBlock* block = LiveBlock(buffer);
  if (block == nullptr) {
    return false;
  }
  block->live = false;
  ReportLine("pool-free").Hex(block->address).End();
  mLiveBytes -= block->size;
  --mLiveBuffers;
  if (mBacking != nullptr) {
    mBacking->release(const_cast<void*>(buffer));
  }
  return true;
}

bool IsLivePoolBuffer(const void* buffer) { return LiveBlock(buffer) != nullptr; }

uint32_t PoolBlockCount() { return mBlockCount; }

const PoolBlock& PoolBlockAt(uint32_t index) { return mBlocks[index]; }

const PoolUse& PoolUsage() { return mUse; }

void* FirmwareAllocate(uint64_t size, uint64_t alignment) {
  uint64_t offset = 0;
  if (!Reserve(mFirmwareArena, kFirmwareBytes, mFirmwareUsed, size, alignment, &offset)) {
    return nullptr;
  }
  SetBytes(mFirmwareArena + offset, 0, size);
  return mFirmwareArena + offset;
}

}  // namespace qv::firmware
