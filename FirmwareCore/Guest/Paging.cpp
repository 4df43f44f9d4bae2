#include "Paging.h"

#include "Memory.h"
#include "PageProtection.h"
#include "Report.h"

extern "C" uint64_t PageDirectories[2048];  // Guest/Start.S: 4 GiB of 2 MiB entries

namespace qv::firmware {

namespace {

constexpr uint64_t kPresent = 1ull << 0;
constexpr uint64_t kWritable = 1ull << 1;
constexpr uint64_t kLarge = 1ull << 7;  // in a directory entry: a 2 MiB page
constexpr uint64_t kNoExecute = 1ull << 63;
// A bit the processor ignores (Intel SDM Vol. 3A, 4.5, tables 4-19 and
// 4-20: bits 58:52), set on every page kept from execution whether or not
// the processor has no-execute: the emulator's has not, and reads it.
constexpr uint64_t kNoExecuteMark = 1ull << 52;
constexpr uint64_t kCacheBits = (1ull << 3) | (1ull << 4);  // PWT, PCD
constexpr uint64_t kLargePage = 2 * 1024 * 1024;
constexpr uint64_t kFirstUncachedPage = 1024;  // from 2 GiB up, as Start.S maps it
constexpr uint32_t kMaxTables = 32;  // 64 MiB of split pages: guest RAM ends at 33 MiB
constexpr uint32_t kMsrEfer = 0xC0000080;
constexpr uint64_t kEferNoExecute = 1ull << 11;
constexpr uint64_t kCr0WriteProtect = 1ull << 16;

// Page alignment is required: a directory entry stores only address bits 12 and up and uses the
// low bits as flags.
alignas(4096) uint64_t mTables[kMaxTables][512];
uint32_t mTablesUsed;
bool mEnabled;
bool mNoExecute;

void Enable() {
  uint32_t eax = 0x80000001, ebx = 0, ecx = 0, edx = 0;
  __asm__ volatile("cpuid" : "+a"(eax), "=b"(ebx), "+c"(ecx), "=d"(edx));
  mNoExecute = (edx & (1u << 20)) != 0;  // CPUID.80000001H:EDX.NX
  if (mNoExecute) {
    // EFER.NXE must be on before an entry carries bit 63, which is otherwise reserved and would
    // fault.
    uint32_t low, high;
    __asm__ volatile("rdmsr" : "=a"(low), "=d"(high) : "c"(kMsrEfer));
    uint64_t efer = (uint64_t{high} << 32 | low) | kEferNoExecute;
    __asm__ volatile("wrmsr" : : "c"(kMsrEfer), "a"(static_cast<uint32_t>(efer)),
                     "d"(static_cast<uint32_t>(efer >> 32)));
  }
  uint64_t cr0;
  __asm__ volatile("mov %%cr0, %0" : "=r"(cr0));
  __asm__ volatile("mov %0, %%cr0" : : "r"(cr0 | kCr0WriteProtect) : "memory");
  mEnabled = true;
}

// The 4 KiB entry of `address`, splitting its 2 MiB page first: each
// 4 KiB page gets what the 2 MiB page gave.
uint64_t* Entry(uint64_t address) {
  uint64_t& directory = PageDirectories[address / kLargePage];
  if ((directory & kLarge) != 0) {
    if (mTablesUsed == kMaxTables) {
      ReportFirmwareError("out of page tables:", "guard pages");
    }
    uint64_t* table = mTables[mTablesUsed++];
    const uint64_t base = address & ~(kLargePage - 1);
    const uint64_t inherited = directory & (kPresent | kWritable | kCacheBits | kNoExecute | kNoExecuteMark);
    WriteWordSequence(table, 512, base | inherited, kPageSize);
    // The same translations as before: whatever the TLB holds of the 2 MiB
    // page stays right until an entry changes, which invalidates it.
    directory = reinterpret_cast<uint64_t>(table) | kPresent | kWritable;
  }
  auto* table = reinterpret_cast<uint64_t*>(directory & 0x000FFFFFFFFFF000ull);
  return &table[(address / kPageSize) % 512];
}

// The bits of a leaf entry that give `access`.
uint64_t AccessBits(uint32_t access) {
  uint64_t bits = 0;
  if (access != 0) {
    bits |= kPresent;
  }
  if ((access & kPageWrite) != 0) {
    bits |= kWritable;
  }
  if ((access & kPageExecute) == 0 && access != 0) {
    bits |= kNoExecuteMark | (mNoExecute ? kNoExecute : 0);
  }
  return bits;
}

// Up to this many entries changed are invalidated one by one; more, with
// one reload of CR3.
constexpr uint64_t kSinglyInvalidated = 8;

}  // namespace

void ProtectWithPageTables(uint64_t address, uint64_t size, uint32_t access) {
  if (!mEnabled) {
    Enable();
  }
  const uint64_t end = address + size;
  uint64_t changed = 0;
  for (uint64_t page = address; page < end;) {
    uint64_t& directory = PageDirectories[page / kLargePage];
    // A whole 2 MiB page not split yet takes the access as one entry.
    if (page % kLargePage == 0 && end - page >= kLargePage && (directory & kLarge) != 0) {
      directory = page | kLarge | (directory & kCacheBits) | AccessBits(access);
      if (++changed <= kSinglyInvalidated) {
        __asm__ volatile("invlpg (%0)" : : "r"(page) : "memory");  // the whole 2 MiB translation
      }
      page += kLargePage;
      continue;
    }
    uint64_t* entry = Entry(page);
    *entry = page | (*entry & kCacheBits) | AccessBits(access);
    if (++changed <= kSinglyInvalidated) {
      __asm__ volatile("invlpg (%0)" : : "r"(page) : "memory");
    }
    page += kPageSize;
  }
  if (changed > kSinglyInvalidated) {
    __asm__ volatile("mov %%cr3, %%rax\n\tmov %%rax, %%cr3" : : : "rax", "memory");
  }
}

void RestoreIdentityMap() {
  for (uint64_t i = 0; i < 2048; ++i) {
    PageDirectories[i] = (i * kLargePage) | kPresent | kWritable | kLarge | (i >= kFirstUncachedPage ? kCacheBits : 0);
  }
  mTablesUsed = 0;
  __asm__ volatile("mov %%cr3, %%rax\n\tmov %%rax, %%cr3" : : : "rax", "memory");
}

}  // namespace qv::firmware
