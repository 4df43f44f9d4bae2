#include "Pool.h"

#include <Contract/ScenarioFormat.h>
#include <Contract/ServiceCatalogue.h>
#include <Formats/PlaceBytes.h>

#include "Bytes.h"
#include "PageProtection.h"
#include "ReportChannel.h"

namespace qv::firmware {

namespace {

constexpr uint64_t kPoolBytes = 4 * 1024 * 1024;
constexpr uint64_t kFirmwareBytes = 2 * 1024 * 1024;
constexpr uint64_t kPoolAlignment = 16;
constexpr uint64_t kPoolGap = 16;  // keeps a small overrun off the next buffer
constexpr uint64_t kGuardedAlignment = 8;  // AllocatePool's (UEFI 2.10, 7.2)
constexpr uint8_t kSlackFill = 0xCB;

// Neither list can hold more: a quarantined range spans at least 2 pages,
// and reusable ones (merged) at least one, with a page in use between two.
constexpr uint32_t kMaxRanges = kPoolBytes / (2 * kPageSize);

// A run of pool pages: a freed buffer's pages with its guard page.
struct PageRange {
  uint64_t address;
  uint64_t size;
};

// Where a buffer's pages (its footprint, guard included) may lie: AllocatePool's
// anywhere; AllocatePages' at or below an address, or at one.
struct Placement {
  uint64_t highest = ~uint64_t{0};  // the footprint's last byte at or below
  uint64_t at = 0;                  // non-zero: the footprint starts here
};

bool Fits(const Placement& place, uint64_t address, uint64_t size) {
  return place.at != 0 ? address == place.at : address + (size - 1) <= place.highest;
}

// In the guest, the arenas go after the firmware's other variables
// (Guest/Firmware.ld).
#if __STDC_HOSTED__
#define QV_ARENA
#else
#define QV_ARENA [[gnu::section(".arena")]]
#endif
QV_ARENA alignas(4096) uint8_t mPoolArena[kPoolBytes];
QV_ARENA alignas(4096) uint8_t mFirmwareArena[kFirmwareBytes];
uint64_t mPoolUsed;
uint64_t mFirmwareUsed;
PoolBlock mBlocks[kMaxPoolBlocks];
uint32_t mBlockCount;
uint64_t mLiveBytes;
uint64_t mLiveBuffers;
PoolUse mUse;
const PoolBacking* mBacking;
bool mGuards;
bool mGuardBefore;
PageRange mQuarantine[kMaxRanges];  // oldest first, from mQuarantineFirst, wrapping
uint32_t mQuarantineFirst;
uint32_t mQuarantineCount;
uint64_t mQuarantinedBytes;
// Freed pages stay unmapped in the quarantine until this many bytes of
// later frees have followed them; only then may a new buffer reuse them.
uint64_t mQuarantineLimit;
bool mNoReuse;  // fresh pages first, freed ones only when they run out
PageRange mReusable[kMaxRanges];  // out of the quarantine, by address, adjacent ones merged
uint32_t mReusableCount;

// Offset of the next `alignment`-aligned byte at or after `used` within an
// arena starting at `base`, or false when `size` bytes no longer fit.
bool Reserve(uint8_t* base, uint64_t capacity, uint64_t& used, uint64_t size, uint64_t alignment, uint64_t* offset,
             const Placement& place = {}) {
  uint64_t address = reinterpret_cast<uint64_t>(base) + used;
  uint64_t aligned = (address + alignment - 1) & ~(alignment - 1);
  if (place.at != 0) {
    if (place.at < aligned || (place.at & (alignment - 1)) != 0) {
      return false;
    }
    aligned = place.at;
  }
  uint64_t start = aligned - reinterpret_cast<uint64_t>(base);
  if (start > capacity || size > capacity - start || !Fits(place, aligned, size)) {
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

// Puts a range out of the quarantine among the reusable ones.
void MakeReusable(PageRange range) {
  uint32_t at = 0;
  while (at < mReusableCount && mReusable[at].address < range.address) {
    ++at;
  }
  if (at > 0 && mReusable[at - 1].address + mReusable[at - 1].size == range.address) {
    mReusable[at - 1].size += range.size;
    if (at < mReusableCount && range.address + range.size == mReusable[at].address) {
      mReusable[at - 1].size += mReusable[at].size;
      for (uint32_t k = at + 1; k < mReusableCount; ++k) {
        mReusable[k - 1] = mReusable[k];
      }
      --mReusableCount;
    }
    return;
  }
  if (at < mReusableCount && range.address + range.size == mReusable[at].address) {
    mReusable[at].address = range.address;
    mReusable[at].size += range.size;
    return;
  }
  for (uint32_t k = mReusableCount; k > at; --k) {
    mReusable[k] = mReusable[k - 1];
  }
  mReusable[at] = range;
  ++mReusableCount;
}

void ReleaseOldest() {
  PageRange oldest = mQuarantine[mQuarantineFirst];
  mQuarantineFirst = (mQuarantineFirst + 1) % kMaxRanges;
  --mQuarantineCount;
  mQuarantinedBytes -= oldest.size;
  MakeReusable(oldest);
}

// A freed buffer's pages and guard join the quarantine; those that have
// been in it longest leave it once it holds too much, the newest never.
void Quarantine(PageRange range) {
  mQuarantine[(mQuarantineFirst + mQuarantineCount) % kMaxRanges] = range;
  ++mQuarantineCount;
  mQuarantinedBytes += range.size;
  while (!mNoReuse && mQuarantinedBytes > mQuarantineLimit && mQuarantineCount > 1) {
    ReleaseOldest();
  }
}

// The first reusable range `size` bytes fit in where `place` allows, taken
// from its start (or, for a fixed address, cut out of it).
bool TakeReusable(uint64_t size, uint64_t* address, const Placement& place = {}) {
  for (uint32_t i = 0; i < mReusableCount; ++i) {
    PageRange& range = mReusable[i];
    if (place.at != 0 && range.address < place.at && place.at - range.address <= range.size &&
        size <= range.size - (place.at - range.address)) {
      // Keep the part before; what follows becomes a range of its own.
      PageRange after{place.at + size, range.address + range.size - (place.at + size)};
      range.size = place.at - range.address;
      if (after.size != 0) {
        for (uint32_t k = mReusableCount; k > i + 1; --k) {
          mReusable[k] = mReusable[k - 1];
        }
        mReusable[i + 1] = after;
        ++mReusableCount;
      }
      *address = place.at;
      return true;
    }
    if (range.size < size || !Fits(place, range.address, size)) {
      continue;
    }
    *address = mReusable[i].address;
    mReusable[i].address += size;
    mReusable[i].size -= size;
    if (mReusable[i].size == 0) {
      for (uint32_t k = i + 1; k < mReusableCount; ++k) {
        mReusable[k - 1] = mReusable[k];
      }
      --mReusableCount;
    }
    return true;
  }
  return false;
}

// Pages for a buffer and its guard: those out of the quarantine first, so
// a long run keeps to few pages (and the machines to few split mappings),
// then fresh ones, then (rather than fail) the quarantine's oldest.
bool FootprintPages(uint64_t size, const Placement& place, uint64_t* address, bool* reused) {
  uint64_t offset = 0;
  *reused = true;
  if (!mNoReuse && TakeReusable(size, address, place)) {
    return true;
  }
  if (Reserve(mPoolArena, kPoolBytes, mPoolUsed, size, kPageSize, &offset, place)) {
    *address = reinterpret_cast<uint64_t>(mPoolArena) + offset;
    *reused = false;
    return true;
  }
  if (mNoReuse && TakeReusable(size, address, place)) {
    return true;
  }
  while (mQuarantineCount != 0) {
    ReleaseOldest();
    if (TakeReusable(size, address, place)) {
      return true;
    }
  }
  return false;
}

// Pages of their own for a buffer and its guard (see Pool.h). Reused pages
// are reported mapped again before the firmware fills them; the guard pages
// among them are unmapped already. A page buffer's size is whole pages, so
// it fills them (no slack) and has a guard on each side.
void* GuardedAllocate(uint64_t size, uint64_t* pages, uint64_t* pageBytes, uint64_t* guard, bool pageBuffer = false,
                      Placement place = {}) {
  uint64_t bytes = ((size == 0 ? 1 : size) + kPageSize - 1) & ~(kPageSize - 1);
  const bool before = mGuardBefore || pageBuffer;
  const bool after = !mGuardBefore || pageBuffer;
  uint64_t footprint = 0;
  bool reused = false;
  if (place.at != 0) {
    place.at -= before ? kPageSize : 0;  // the buffer is at `at`, its guard before it
  } else if (after) {
    place.highest = place.highest > ~uint64_t{0} - kPageSize ? ~uint64_t{0} : place.highest + kPageSize;  // the guard may lie above
  }
  if (size > kPoolBytes || !FootprintPages(bytes + (pageBuffer ? 2 : 1) * kPageSize, place, &footprint, &reused)) {
    return nullptr;
  }
  auto* first = reinterpret_cast<uint8_t*>(footprint + (before ? kPageSize : 0));
  *pages = reinterpret_cast<uint64_t>(first);
  *pageBytes = bytes;
  *guard = before ? *pages - kPageSize : *pages + bytes;
  // A buffer's pages hold data: read-write, never executable.
  if (reused) {
    Report(report::Unguard{*pages, bytes});
  }
  ProtectPages(*pages, bytes, kPageRead | kPageWrite);
  uint8_t* buffer = before ? first : first + ((bytes - size) & ~(kGuardedAlignment - 1));
  SetBytes(first, kSlackFill, bytes);
  return buffer;
}

// Makes room in a full ledger: the oldest freed buffer's record goes (a
// second free of it is then an invalid free rather than a double free).
bool DropOldestFreedRecord() {
  for (uint32_t i = 0; i < mBlockCount; ++i) {
    if (!mBlocks[i].live) {
      for (uint32_t k = i + 1; k < mBlockCount; ++k) {
        mBlocks[k - 1] = mBlocks[k];
      }
      --mBlockCount;
      return true;
    }
  }
  return false;
}

constexpr uint64_t kFillWord = 0x0101010101010101ull * kSlackFill;

// The first byte of [from, to) that is not the fill, or 0. Words where it
// can: each step of a byte loop is a block of its own to the processor
// emulator, and the slack is most of a buffer's pages.
uint64_t FirstUnfilled(const uint8_t* from, const uint8_t* to) {
  const uint8_t* p = from;
  while (p < to && (reinterpret_cast<uint64_t>(p) & 7) != 0) {
    if (*p != kSlackFill) return reinterpret_cast<uint64_t>(p);
    ++p;
  }
  // 256 bytes a turn, then 64 (each turn is a block the emulated
  // processor enters), then the word that differs.
  for (; to - p >= 256 && formats::WordsAre<32>(p, kFillWord); p += 256) {
  }
  for (; to - p >= 64 && formats::WordsAre<8>(p, kFillWord); p += 64) {
  }
  for (; to - p >= 8 && formats::WordsAre<1>(p, kFillWord); p += 8) {
  }
  for (; p < to; ++p) {
    if (*p != kSlackFill) return reinterpret_cast<uint64_t>(p);
  }
  return 0;
}

uint64_t WrittenSlack(const PoolBlock& block) {
  const auto* page = reinterpret_cast<const uint8_t*>(block.pages);
  uint64_t start = block.address - block.pages;
  uint64_t before = FirstUnfilled(page, page + start);
  return before != 0 ? before : FirstUnfilled(page + start + block.size, page + block.pageBytes);
}

constexpr uint32_t kFreePool = contract::ServiceIndex("FreePool");

void ReportPoolFault(report::PoolFaultKind kind, uint64_t address, uint64_t caller, const PoolBlock* block,
                     uint32_t service) {
  Report(report::PoolFault{static_cast<uint32_t>(kind), block != nullptr ? 1u : 0u, address, caller,
                           block != nullptr ? block->address : 0, service, 0});
}

// The live buffer that starts at `buffer`, of the pool or (`pageBuffer`) of AllocatePages.
PoolBlock* LiveBlock(const void* buffer, bool pageBuffer = false) {
  auto address = reinterpret_cast<uint64_t>(buffer);
  for (uint32_t i = 0; i < mBlockCount; ++i) {
    if (mBlocks[i].address == address && mBlocks[i].live && mBlocks[i].pageBuffer == pageBuffer) {
      return &mBlocks[i];
    }
  }
  return nullptr;
}

// A free the ledger refuses: of a buffer freed already (the latest of its kind
// that started there), else an invalid free, naming the live buffer (of
// either kind) the address falls in, if any.
void ReportRefusedFree(uint64_t address, uint64_t caller, bool pageBuffer, uint32_t service) {
  const PoolBlock* freed = nullptr;
  const PoolBlock* inside = nullptr;
  for (uint32_t i = 0; i < mBlockCount; ++i) {
    const PoolBlock& b = mBlocks[i];
    if (b.address == address && !b.live && b.pageBuffer == pageBuffer) {
      freed = &b;
    } else if (b.live && address >= b.address && address - b.address < (b.size == 0 ? 1 : b.size)) {
      inside = &b;
    }
  }
  if (freed != nullptr) {
    ReportPoolFault(report::PoolFaultKind::kDoubleFree, address, caller, freed, service);
  } else {
    ReportPoolFault(report::PoolFaultKind::kInvalidFree, address, caller, inside, service);
  }
}

void GuardPage(uint64_t page, uint64_t buffer) {
  Report(report::Guard{page, kPageSize, static_cast<uint32_t>(report::GuardKind::kPool), 0, buffer});
  ProtectPages(page, kPageSize, 0);
}

// Records a new buffer and reports it (and its guard pages).
void RecordBuffer(void* buffer, uint64_t size, uint32_t service, uint64_t caller, uint64_t pages, uint64_t pageBytes,
                  uint64_t guard, bool pageBuffer) {
  mBlocks[mBlockCount++] =
      PoolBlock{reinterpret_cast<uint64_t>(buffer), size, service, caller, true, pages, pageBytes, guard, pageBuffer};
  Report(report::PoolAlloc{reinterpret_cast<uint64_t>(buffer), size, service, 0, caller});
  if (pageBytes != 0) {
    GuardPage(guard, reinterpret_cast<uint64_t>(buffer));
    if (pageBuffer) {
      GuardPage(pages + pageBytes, reinterpret_cast<uint64_t>(buffer));
    }
  }
  mLiveBytes += size;
  ++mLiveBuffers;
  ++mUse.allocations;
  mUse.allocatedBytes += size;
  mUse.peakBytes = mLiveBytes > mUse.peakBytes ? mLiveBytes : mUse.peakBytes;
  mUse.peakBuffers = mLiveBuffers > mUse.peakBuffers ? mLiveBuffers : mUse.peakBuffers;
}

// Forgets a live buffer: its pages (with guards) unmapped and quarantined.
void ReleaseBlock(PoolBlock* block) {
  block->live = false;
  if (block->pageBytes != 0) {
    Report(report::Guard{block->pages, block->pageBytes, static_cast<uint32_t>(report::GuardKind::kFreed), 0,
                         block->address});
    ProtectPages(block->pages, block->pageBytes, 0);
    Quarantine(PageRange{block->guard < block->pages ? block->guard : block->pages,
                         block->pageBytes + (block->pageBuffer ? 2 : 1) * kPageSize});
  }
  Report(report::PoolFree{block->address});
  mLiveBytes -= block->size;
  --mLiveBuffers;
  if (mBacking != nullptr && !block->pageBuffer) {
    mBacking->release(reinterpret_cast<void*>(block->address));
  }
}

}  // namespace

void ResetPool(const PoolBacking* backing) {
  for (uint32_t i = 0; i < mBlockCount; ++i) {
    if (mBlocks[i].live && mBacking != nullptr) {
      mBacking->release(reinterpret_cast<void*>(mBlocks[i].address));
    }
  }
  mBacking = backing;
  mGuards = mGuardBefore = false;
  mPoolUsed = mFirmwareUsed = 0;
  mBlockCount = 0;
  mQuarantineFirst = mQuarantineCount = mReusableCount = 0;
  mQuarantinedBytes = 0;
  mQuarantineLimit = contract::scenario::kDefaultQuarantineBytes;
  mNoReuse = false;
  mLiveBytes = mLiveBuffers = 0;
  mUse = PoolUse{};
}

void* PoolAllocate(uint64_t size, uint32_t service, uint64_t caller) {
  if (mBlockCount == kMaxPoolBlocks && !DropOldestFreedRecord()) {
    return nullptr;
  }
  uint64_t pages = 0, pageBytes = 0, guard = 0;
  void* buffer = mBacking != nullptr ? mBacking->allocate(size)
                 : mGuards           ? GuardedAllocate(size, &pages, &pageBytes, &guard)
                                     : ArenaAllocate(size);
  if (buffer == nullptr) {
    return nullptr;
  }
  RecordBuffer(buffer, size, service, caller, pages, pageBytes, guard, false);
  return buffer;
}

bool PoolFree(const void* buffer) {
  PoolBlock* block = LiveBlock(buffer);
  if (block == nullptr) {
    return false;
  }
  ReleaseBlock(block);
  return true;
}

void* PagesAllocate(uint64_t bytes, uint64_t highest, uint64_t at, uint32_t service, uint64_t caller) {
  if (bytes == 0 || bytes > kPoolBytes || (mBlockCount == kMaxPoolBlocks && !DropOldestFreedRecord())) {
    return nullptr;
  }
  const Placement place{highest, at};
  uint64_t pages = 0, pageBytes = 0, guard = 0, offset = 0;
  void* buffer = nullptr;
  if (mGuards) {
    buffer = GuardedAllocate(bytes, &pages, &pageBytes, &guard, true, place);
  } else if (Reserve(mPoolArena, kPoolBytes, mPoolUsed, bytes, kPageSize, &offset, place)) {
    buffer = mPoolArena + offset;  // never reused, as the pool's buffers are not
  }
  if (buffer == nullptr) {
    return nullptr;
  }
  RecordBuffer(buffer, bytes, service, caller, pages, pageBytes, guard, true);
  return buffer;
}

PagesFreeResult PagesFree(uint64_t address, uint64_t bytes, uint32_t service, uint64_t caller) {
  PoolBlock* block = LiveBlock(reinterpret_cast<const void*>(address), true);
  if (block != nullptr) {
    if (block->size != bytes) {
      return PagesFreeResult::kWrongCount;
    }
    ReleaseBlock(block);
    return PagesFreeResult::kFreed;
  }
  if (!mGuards) {
    return PagesFreeResult::kNotFound;
  }
  ReportRefusedFree(address, caller, true, service);
  return PagesFreeResult::kFault;
}

void SetPoolGuards(bool on, bool guardBefore) {
  mGuards = on && mBacking == nullptr;
  mGuardBefore = guardBefore;
}

void SetPoolQuarantine(uint64_t bytes, bool noReuse) {
  mQuarantineLimit = bytes;
  mNoReuse = noReuse;
}

bool PoolGuardsOn() { return mGuards; }

bool PoolFreeFault(const void* buffer, uint64_t caller) {
  if (!mGuards) {
    return false;
  }
  auto address = reinterpret_cast<uint64_t>(buffer);
  if (const PoolBlock* live = LiveBlock(buffer)) {
    uint64_t written = live->pageBytes != 0 ? WrittenSlack(*live) : 0;
    if (written == 0) {
      return false;
    }
    ReportPoolFault(written < live->address ? report::PoolFaultKind::kHeapUnderflow : report::PoolFaultKind::kHeapOverflow,
                    written, caller, live, kFreePool);
    return true;
  }
  ReportRefusedFree(address, caller, false, kFreePool);
  return true;
}

bool PoolLiveSlackFault() {
  for (uint32_t i = 0; mGuards && i < mBlockCount; ++i) {
    const PoolBlock& b = mBlocks[i];
    uint64_t written = b.live && b.pageBytes != 0 ? WrittenSlack(b) : 0;
    if (written != 0) {
      ReportPoolFault(written < b.address ? report::PoolFaultKind::kHeapUnderflow : report::PoolFaultKind::kHeapOverflow,
                      written, 0, &b, contract::kServiceCount);
      return true;
    }
  }
  return false;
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
  formats::ClearBytes(mFirmwareArena + offset, size);
  return mFirmwareArena + offset;
}

void* FirmwareScratch(uint64_t size) {
  const uint64_t bytes = (size + 7) & ~uint64_t{7};
  if (size > kFirmwareBytes || bytes > kFirmwareBytes - mFirmwareUsed) {
    return nullptr;
  }
  uint8_t* scratch = mFirmwareArena + kFirmwareBytes - bytes;
  formats::ClearBytes(scratch, bytes);
  return scratch;
}

void* FirmwareTablePages(uint64_t size) {
  return FirmwareAllocate(((size == 0 ? 1 : size) + kPageSize - 1) & ~(kPageSize - 1), kPageSize);
}

}  // namespace qv::firmware
