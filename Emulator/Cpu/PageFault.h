// The guest's own 4-level page tables as the processor walks them, read by
// the host (Intel SDM Vol. 3A, 4.5): what a page lets the guest do, and
// which access a page fault was. The processor library raises the fault
// at the exact instruction, with CR2, but not its error code; the access
// is read back from the entry that refused it and the instruction.
#pragma once

#include <Cpu/Cpu.h>
#include <Cpu/GuestMemory.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace qv::emu {

// The accesses a linear address allows: present, and write and execute
// only where every level of the walk allows them. Execute is refused by
// the no-execute bit, or by the firmware's mark of it (bit 52, which the
// processor ignores) where the processor has no no-execute: the processor
// library's has none, so the host refuses such fetches itself.
struct PageAccess {
  bool present = false;
  bool writable = false;
  bool executable = false;
};
// The walk from CR3 (page-map level 4 at `cr3`); a table outside RAM, or a
// reserved 5-level form, reads as not present.
PageAccess WalkPageTables(GuestMemory& memory, uint64_t cr3, uint64_t address);

// The value of a 64-bit general-purpose register by the processor
// library's number (UC_X86_REG_RAX, ...).
using RegisterValue = std::function<uint64_t(int reg)>;

// The access of a page fault on `cr2` raised by the instruction at `rip`
// (whose first bytes are `code`; fewer than its length when the rest could
// not be read), on a page the walk gave `page`:
//  - a fetch when `cr2` is one of the instruction's own bytes, or it cannot
//    be decoded;
//  - a write when the page is present (a present page refuses data only to
//    writes);
//  - else the access of the memory operand that holds `cr2` (read for one
//    that is read and written: the processor reads it first), or of the
//    stack for the instructions that push (write) and pop (read).
// The width is the operand's, or 0 when no operand holds `cr2`.
CpuMemoryFault DescribePageFault(std::span<const uint8_t> code, uint64_t rip, uint64_t cr2, const PageAccess& page,
                                 const RegisterValue& reg);

}  // namespace qv::emu
