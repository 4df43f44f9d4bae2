// Memory for the run. Two bump arenas in the loader's .bss:
//  - the pool, behind AllocatePool/FreePool and every buffer a service hands
//    to the image; each buffer is tracked with the service that made it, so
//    those not freed are reported;
//  - the loader's own arena (tables, protocol records, the image, copies of
//    installed tables), which is never freed and never reported.
// Pool buffers are 16-byte aligned and never reused, so a stale pointer
// never aliases a newer buffer.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace qv::loader {

struct PoolBlock {
  uint64_t address = 0;
  uint64_t size = 0;
  const char* owner = nullptr;  // the service that allocated it
  uint64_t caller = 0;          // the image's return address into that service
  bool live = false;
};

inline constexpr uint32_t kMaxPoolBlocks = 4096;

// nullptr when the pool or the block table is exhausted.
void* PoolAllocate(uint64_t size, const char* owner, uint64_t caller);
// False when `buffer` is not the start of a live pool buffer.
bool PoolFree(const void* buffer);
uint32_t PoolBlockCount();
const PoolBlock& PoolBlockAt(uint32_t index);

// Loader memory, zeroed, aligned to `alignment` (a power of two); nullptr
// when exhausted.
void* LoaderAllocate(uint64_t size, uint64_t alignment);

}  // namespace qv::loader
