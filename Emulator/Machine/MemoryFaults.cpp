/*
 * Turns a refused access or a pool fault into a MemoryFault that says what was hit, with the
 * buffer or table where one is known. ClassifyAccessFault tries its explanations in a fixed order:
 * slack writes, the null page, guards, firmware tables, image protections, then fetches from data.
 * ApplyReportedMemoryFault rebuilds the access from a reported page fault and uses the same
 * classifier, so the kinds agree however the fault was observed. SetMemoryFault makes the fault
 * the run's stop.
 */
#include <Machine/MemoryFaults.h>

#include <Contract/ScenarioFormat.h>

#include <iterator>

namespace qv::emu {

namespace {

const char* AccessName(CpuMemoryFault::Access access) {
  switch (access) {
    case CpuMemoryFault::Read: return "read";
    case CpuMemoryFault::Write: return "write";
    case CpuMemoryFault::Fetch: return "fetch";
  }
  return "read";
}

// Compares the distance from base instead of computing base + size, which would wrap to 0 for a
// range ending at the top of the address space.
bool Holds(uint64_t base, uint64_t size, uint64_t address) { return address >= base && address - base < size; }

}  // namespace

unsigned AccessBits(uint32_t access) {
  return ((access & contract::report::kAccessRead) != 0 ? kCpuRead : 0) |
         ((access & contract::report::kAccessWrite) != 0 ? kCpuWrite : 0) |
         ((access & contract::report::kAccessExecute) != 0 ? kCpuExecute : 0);
}

// Rounds the block out to whole pages. With 0x1000-byte pages, a block at 0x5010 of 0x20 bytes
// gives [0x5000, 0x5010) and [0x5030, 0x6000). The masks need a power-of-two page size.
std::pair<std::pair<uint64_t, uint64_t>, std::pair<uint64_t, uint64_t>> SlackOf(const PoolBlock& block) {
  constexpr uint64_t kPage = contract::scenario::kGuardPageSize;
  const uint64_t end = block.address + block.size;
  const uint64_t pagesBegin = block.address & ~(kPage - 1);
  const uint64_t pagesEnd = (end + kPage - 1) & ~(kPage - 1);
  return {{pagesBegin, block.address}, {end, pagesEnd}};
}

std::optional<MemoryFault> ClassifyAccessFault(const CpuMemoryFault& access, uint64_t rip, const FirmwareReport& fw) {
  MemoryFault f;
  f.access = AccessName(access.access);
  f.width = access.width;
  f.address = access.address;
  f.rip = rip;
  if (access.trapped) {  // a write into the slack on a buffer's own pages (SlackOf)
    for (const auto& [address, block] : fw.livePool) {
      const auto [before, after] = SlackOf(block);
      if (Holds(before.first, before.second - before.first, access.address) ||
          Holds(after.first, after.second - after.first, access.address)) {
        f.kind = access.address >= block.address + block.size ? "heap-overflow" : "heap-underflow";
        f.buffer = block;
        // The unsigned difference wraps below the buffer and the cast makes it negative: 0x4FF8
        // against a buffer at 0x5000 gives -8.
        f.bufferOffset = static_cast<int64_t>(access.address - block.address);
        return f;
      }
    }
    return std::nullopt;
  }
  // With no guards reported, the tables and protections further down are not consulted either.
  if (fw.guards.empty()) {
    return std::nullopt;
  }
  if (access.address < contract::scenario::kGuardPageSize) {
    f.kind = "null-access";
    return f;
  }
  // The latest guard first: a page reported twice means what it meant last.
  for (auto g = fw.guards.rbegin(); g != fw.guards.rend(); ++g) {
    if (!Holds(g->address, g->size, access.address)) {
      continue;
    }
    if (g->unguard) {
      // Leaves only the guard loop; a table or protection below may still explain the access.
      break;  // mapped again: no guard of the past explains it
    }
    if (g->kind == contract::report::GuardKind::kStack) {
      f.kind = "stack-overflow";
    } else if (g->kind == contract::report::GuardKind::kNull) {
      f.kind = "null-access";
    } else {
      // A guard at or above the buffer's address lies behind it, one below lies in front: for a
      // buffer at 0x5000, a guard at 0x6000 means overflow and one at 0x4000 underflow.
      f.kind = g->kind == contract::report::GuardKind::kFreed ? "use-after-free"
               : g->address >= g->buffer->address ? "heap-overflow"
                                                  : "heap-underflow";
      f.buffer = g->buffer;
      f.bufferOffset = static_cast<int64_t>(access.address - g->buffer->address);
    }
    return f;
  }
  // The latest word on a table's pages, as for guards.
  for (auto t = fw.firmwareTables.rbegin(); t != fw.firmwareTables.rend(); ++t) {
    if (!Holds(t->address, t->size, access.address)) {
      continue;
    }
    if (t->open) {
      // An open table ends the search, so the protections below are not tried.
      return std::nullopt;
    }
    if (access.access == CpuMemoryFault::Write) {
      f.kind = "write-to-firmware-table";
    } else if (access.access == CpuMemoryFault::Fetch) {
      f.kind = "execute-from-data";
    } else {
      return std::nullopt;
    }
    f.table = t->name;
    return f;
  }
  for (const ProtectedRange& p : fw.protections) {
    if (!Holds(p.address, p.size, access.address)) {
      continue;
    }
    unsigned bits = AccessBits(p.access);
    // A range that permits the access does not end the search; a later range holding the same
    // address can still refuse it.
    if (access.access == CpuMemoryFault::Write && (bits & kCpuWrite) == 0) {
      f.kind = (bits & kCpuExecute) != 0 ? "write-to-code" : "write-to-read-only";
      return f;
    }
    if (access.access == CpuMemoryFault::Fetch && (bits & kCpuExecute) == 0) {
      f.kind = "execute-from-data";
      return f;
    }
  }
  // Only the image's code is executable: pool buffers, the stack and the
  // firmware's tables are data, and their pages say so (no-execute). A
  // fetch a present page refused is one from data, named by the pool
  // buffer that holds it, if one does.
  if (access.access == CpuMemoryFault::Fetch && access.protection) {
    f.kind = "execute-from-data";
    // upper_bound finds the first block above the address, so only the one before it can hold the
    // address. At begin() there is none before it.
    auto live = fw.livePool.upper_bound(access.address);
    if (live != fw.livePool.begin() &&
        Holds(std::prev(live)->second.address, std::prev(live)->second.size, access.address)) {
      f.buffer = std::prev(live)->second;
      f.bufferOffset = static_cast<int64_t>(access.address - f.buffer->address);
    }
    return f;
  }
  return std::nullopt;
}

MemoryFault PoolFaultOf(const PoolFault& fault) {
  MemoryFault f;
  f.kind = fault.kind;
  // caller 0: found in a live buffer's slack when the entry returned
  f.access = fault.caller != 0 ? "free" : "return";
  f.service = fault.service;
  f.address = fault.address;
  f.rip = fault.caller;
  f.buffer = fault.buffer;
  if (fault.buffer) {
    f.bufferOffset = static_cast<int64_t>(fault.address - fault.buffer->address);
  }
  return f;
}

void SetMemoryFault(MemoryFault fault, RunResult& r) {
  // The offset stays unset when no image base is known or the instruction lies outside the image,
  // as for a pool fault with caller 0.
  if (r.image.base != 0 && fault.rip >= r.image.base && fault.rip - r.image.base < r.image.size) {
    fault.imageOffset = fault.rip - r.image.base;
  }
  r.stop = StopKind::Fault;
  r.status.reset();
  // The description is made after the offset is set and before the fault is moved away.
  r.stopMessage = "guest fault: " + DescribeMemoryFault(fault);
  r.memoryFault = std::move(fault);
}

void ApplyReportedMemoryFault(const FirmwareReport& fw, RunResult& r) {
  constexpr uint64_t kPageFaultVector = 14;
  // Page-fault error code bits (Intel SDM Vol. 3A, 4.7).
  constexpr uint64_t kProtection = 1u << 0, kWrite = 1u << 1, kFetch = 1u << 4;
  if (fw.poolFault) {
    SetMemoryFault(PoolFaultOf(*fw.poolFault), r);
    return;
  }
  if (!fw.fault || fw.fault->vector != kPageFaultVector) {
    return;
  }
  const FirmwareFault& pf = *fw.fault;
  CpuMemoryFault access;
  // Fetch is tested before write. Error code 0x11 is a fetch that a present page refused; 0x2 is a
  // write to an absent page.
  access.access = (pf.errorCode & kFetch) != 0   ? CpuMemoryFault::Fetch
                  : (pf.errorCode & kWrite) != 0 ? CpuMemoryFault::Write
                                                 : CpuMemoryFault::Read;
  access.address = pf.cr2;
  access.protection = (pf.errorCode & kProtection) != 0;
  auto fault = ClassifyAccessFault(access, pf.rip, fw);
  if (!fault) {
    return;
  }
  // Inside a service the fault is charged to the caller. This comes before SetMemoryFault, which
  // works out the image offset from rip.
  if (pf.service != "-") {
    fault->service = pf.service;
    fault->rip = pf.caller;
  }
  SetMemoryFault(std::move(*fault), r);
}

}  // namespace qv::emu
