/*
 * Hands out memory by moving an offset up through two static arrays, both by way of Reserve.
 * PoolAllocate also records each buffer in mBlocks. PoolFree only clears the live flag there and
 * gives back neither bytes nor the table slot, so both limits apply to all allocations of a run,
 * not just the live ones.
 */
#include "Pool.h"

#include "Memory.h"

namespace qv::loader {

namespace {

constexpr uint64_t kPoolBytes = 8 * 1024 * 1024;
constexpr uint64_t kLoaderBytes = 8 * 1024 * 1024;
constexpr uint64_t kPoolAlignment = 16;

alignas(4096) uint8_t mPoolArena[kPoolBytes];
alignas(4096) uint8_t mLoaderArena[kLoaderBytes];
uint64_t mPoolUsed;
uint64_t mLoaderUsed;
PoolBlock mBlocks[kMaxPoolBlocks];
uint32_t mBlockCount;

// Offset of the next `alignment`-aligned byte at or after `used` within an
// arena starting at `base`, or false when `size` bytes no longer fit.
bool Reserve(uint8_t* base, uint64_t capacity, uint64_t& used, uint64_t size, uint64_t alignment, uint64_t* offset) {
  uint64_t address = reinterpret_cast<uint64_t>(base) + used;
  // Aligns the address, not the offset: with alignment 16, 0x1018 becomes 0x1020.
  uint64_t aligned = (address + alignment - 1) & ~(alignment - 1);
  uint64_t start = aligned - reinterpret_cast<uint64_t>(base);
  // Compares size with the room left instead of adding it to start, so a huge size cannot wrap
  // around and pass. `used` changes only on success.
  if (start > capacity || size > capacity - start) {
    return false;
  }
  used = start + size;
  *offset = start;
  return true;
}

}  // namespace

void* PoolAllocate(uint64_t size, const char* owner, uint64_t caller) {
  uint64_t offset = 0;
  // The block table is tested first, so a full table consumes no arena bytes.
  if (mBlockCount == kMaxPoolBlocks || !Reserve(mPoolArena, kPoolBytes, mPoolUsed, size, kPoolAlignment, &offset)) {
    return nullptr;
  }
  mBlocks[mBlockCount++] = PoolBlock{reinterpret_cast<uint64_t>(mPoolArena + offset), size, owner, caller, true};
  return mPoolArena + offset;
}

bool PoolFree(const void* buffer) {
  auto address = reinterpret_cast<uint64_t>(buffer);
  for (uint32_t i = 0; i < mBlockCount; ++i) {
    if (mBlocks[i].address == address && mBlocks[i].live) {
      mBlocks[i].live = false;
      return true;
    }
  }
  return false;
}

uint32_t PoolBlockCount() { return mBlockCount; }

const PoolBlock& PoolBlockAt(uint32_t index) { return mBlocks[index]; }

void* LoaderAllocate(uint64_t size, uint64_t alignment) {
  uint64_t offset = 0;
  if (!Reserve(mLoaderArena, kLoaderBytes, mLoaderUsed, size, alignment, &offset)) {
    return nullptr;
  }
  SetBytes(mLoaderArena + offset, 0, size);
  return mLoaderArena + offset;
}

}  // namespace qv::loader
