// Memory for the run, and the pool ledger.
//  - The pool: AllocatePool/FreePool and every buffer a service hands to
//    the image. Each buffer is recorded with the service that made it and
//    the image's return address into that service, so a free of anything
//    else is refused; each allocation and free is reported as it happens. Buffers are 16-byte
//    aligned, never reused, with a 16-byte gap after each, so a stale
//    pointer never aliases a newer buffer.
//  - The firmware's own arena (tables, protocol records, copies of
//    installed tables), never freed and never reported.
// Where the pool's bytes come from is the backing's business: the built-in
// arena, or (host tests) one heap block per buffer, which the sanitizers watch.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace qv::firmware {

struct PoolBlock {
  uint64_t address = 0;
  uint64_t size = 0;
  const char* owner = nullptr;  // the service that allocated it
  uint64_t caller = 0;          // the image's return address into that service
  bool live = false;
};

// How much pool the image held: the most bytes and buffers outstanding at
// once, and every allocation made for it.
struct PoolUse {
  uint64_t peakBytes = 0;
  uint64_t peakBuffers = 0;
  uint64_t allocations = 0;
  uint64_t allocatedBytes = 0;
};

struct PoolBacking {
  void* (*allocate)(uint64_t size);  // nullptr when exhausted
  void (*release)(void* buffer);
};

inline constexpr uint32_t kMaxPoolBlocks = 4096;

// Empties the ledger and both arenas; `backing` nullptr means the built-in
// arena.
void ResetPool(const PoolBacking* backing = nullptr);

// nullptr when the pool or the ledger is exhausted.
void* PoolAllocate(uint64_t size, const char* owner, uint64_t caller);
// False (nothing changes) when `buffer` is not the start of a live buffer.
bool PoolFree(const void* buffer);
bool IsLivePoolBuffer(const void* buffer);
uint32_t PoolBlockCount();
const PoolBlock& PoolBlockAt(uint32_t index);
const PoolUse& PoolUsage();

// Firmware memory, zeroed, aligned to `alignment` (a power of two);
// nullptr when exhausted.
void* FirmwareAllocate(uint64_t size, uint64_t alignment);

}  // namespace qv::firmware
