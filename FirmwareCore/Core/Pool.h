// Memory for the run, and the pool ledger.
//  - The pool: AllocatePool/FreePool and every buffer a service hands to
//    the image. Each buffer is recorded with the service that made it and
//    the image's return address into that service, so a free of anything
//    else is refused; each allocation and free is reported as it happens.
//    Without guards buffers are 16-byte aligned, never reused, with a
//    16-byte gap after each, so a stale pointer never aliases a newer one.
//  - With guards (SetPoolGuards), each buffer gets pages of its own: it ends
//    8-byte aligned against the end of its last page, the next page a guard
//    (or it starts on its first page, the page before a guard); the slack
//    around it is filled and checked on free. Each guard and each freed
//    buffer's pages are reported (Guard records) for the machine to unmap.
//    Freed pages stay unmapped in a first-in first-out quarantine; a new
//    buffer reuses them only once later frees have pushed them out of it
//    (or the pool would otherwise be exhausted), reported as mapped again
//    (an Unguard record) first. A larger quarantine, or none left before
//    the pool's fresh pages run out, is SetPoolQuarantine's. A full ledger
//    forgets its oldest freed buffer.
//  - The firmware's own arena (tables, protocol records, copies of
//    installed tables), never freed and never reported; the tables a driver
//    must not write take whole pages of it (FirmwareTablePages).
// Where the pool's bytes come from is the backing's business: the built-in
// arena, or (host tests) one heap block per buffer, which the sanitizers watch.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace qv::firmware {

struct PoolBlock {
  uint64_t address = 0;
  uint64_t size = 0;
  uint32_t service = 0;  // the service that allocated it (catalogue index)
  uint64_t caller = 0;   // the image's return address into that service
  bool live = false;
  uint64_t pages = 0;      // with guards: the first page it owns (not the guard)
  uint64_t pageBytes = 0;  // and how many bytes of pages
  uint64_t guard = 0;      // and its guard page (a page buffer's before it; another follows it)
  bool pageBuffer = false; // AllocatePages made it: FreePages frees it, FreePool does not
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

// Guard pages for the buffers allocated from now on (the built-in arena
// only); off after ResetPool.
void SetPoolGuards(bool on, bool guardBefore);
// How long freed pages stay unmapped: until `bytes` of later frees have
// followed them, or (`noReuse`) until the pool has no fresh pages left.
// 1 MiB, reusing, after ResetPool.
void SetPoolQuarantine(uint64_t bytes, bool noReuse);
bool PoolGuardsOn();

// With guards, a free the ledger refuses or a buffer whose slack was
// written: reports a PoolFault record and returns true (the run is to
// stop). False when the free is sound, or without guards.
bool PoolFreeFault(const void* buffer, uint64_t caller);

// A page buffer (AllocatePages): `bytes` (whole pages) at a page-aligned
// address, from the pool's pages and in its ledger, with the pool's
// quarantine and, with guards, a guard page on each side (whatever the
// pool's guard side). `at` non-zero: exactly there; else wholly at or below
// `highest`. nullptr when no such pages are free.
void* PagesAllocate(uint64_t bytes, uint64_t highest, uint64_t at, uint32_t service, uint64_t caller);

enum class PagesFreeResult { kFreed, kNotFound, kWrongCount, kFault };
// Frees the page buffer at `address` if `bytes` is its size. With guards a
// free the ledger refuses (freed already, inside a buffer, or no buffer's)
// is reported as a PoolFault through `service` and is kFault.
PagesFreeResult PagesFree(uint64_t address, uint64_t bytes, uint32_t service, uint64_t caller);

// With guards, when the entry has returned: the first live buffer whose
// slack was written is reported as a PoolFault (caller 0) and true
// returned.
bool PoolLiveSlackFault();

// nullptr when the pool or the ledger is exhausted.
void* PoolAllocate(uint64_t size, uint32_t service, uint64_t caller);
// False (nothing changes) when `buffer` is not the start of a live buffer.
bool PoolFree(const void* buffer);
bool IsLivePoolBuffer(const void* buffer);
uint32_t PoolBlockCount();
const PoolBlock& PoolBlockAt(uint32_t index);
const PoolUse& PoolUsage();

// Firmware memory, zeroed, aligned to `alignment` (a power of two);
// nullptr when exhausted.
void* FirmwareAllocate(uint64_t size, uint64_t alignment);
// Firmware memory in whole pages of its own, zeroed; nullptr when exhausted.
void* FirmwareTablePages(uint64_t size);
// `size` zeroed bytes from the far end of the firmware's arena, for a
// table built there and published at once (they stay until the next
// scratch); nullptr when they would reach what the arena holds.
void* FirmwareScratch(uint64_t size);

}  // namespace qv::firmware
