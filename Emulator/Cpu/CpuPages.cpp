// The guest's own page tables, read where the processor library does not
// apply them: what the memory engine may do for the guest, no-execute
// (the library checks it for no page), and the access a page fault was.
#include <Cpu/Cpu.h>

#include <Cpu/PageFault.h>

#include <unicorn/unicorn.h>

#include <array>

namespace qv::emu {

namespace {

constexpr uint64_t kPageSize = 0x1000;
constexpr uint64_t kCr0Paging = 1ull << 31;

}  // namespace

// Checks RAM first, then walks the tables once for each page the range touches: 0x10 bytes at
// 0x1FF8 ask about pages 0x1000 and 0x2000, and one refusing page fails the whole range. Only
// presence and, for kCpuWrite, writability are looked at; no-execute is RefusesFetch's question.
bool Cpu::PagesAllow(uint64_t address, uint64_t length, unsigned access) {
  if (!IsRam(address, length)) {
    return false;
  }
  // With paging off CR3 maps nothing, so being RAM is enough; an empty range touches no page.
  if ((Reg(UC_X86_REG_CR0) & kCr0Paging) == 0 || length == 0) {
    return true;
  }
  const uint64_t cr3 = Reg(UC_X86_REG_CR3);
  for (uint64_t page = address & ~(kPageSize - 1); page < address + length; page += kPageSize) {
    const PageAccess a = WalkPageTables(*this, cr3, page);
    if (!a.present || ((access & kCpuWrite) != 0 && !a.writable)) {
      return false;
    }
  }
  return true;
}

void Cpu::StopAtPageFault(uint64_t rip) {
  const uint64_t cr2 = Reg(UC_X86_REG_CR2);
  const PageAccess page = WalkPageTables(*this, Reg(UC_X86_REG_CR3), cr2);
  std::array<uint8_t, 16> code{};
  size_t readable = 0;
  // Counts the leading bytes that lie in RAM, so the read stays inside it near its end. Sixteen
  // bytes hold the longest x86 instruction, which is 15; with none readable, DescribePageFault
  // cannot decode and reports a fetch.
  while (readable < code.size() && IsRam(rip + readable, 1)) {
    ++readable;
  }
  Read(rip, {code.data(), readable});
  CpuMemoryFault memory =
      DescribePageFault({code.data(), readable}, rip, cr2, page, [this](int reg) { return Reg(reg); });
  // Indexed by memory.access, so the order must follow the values of that enum.
  static constexpr const char* kAccess[] = {"read", "write", "fetch"};
  stop_ = CpuStop{StopKind::Fault, rip, 0,
                  std::string("guest fault: page fault (#PF) on a ") + kAccess[memory.access] + " of " +
                      HexAddress(cr2) + " at instruction " + HexAddress(rip),
                  memory};
  uc_emu_stop(uc_);
}

bool Cpu::RefusesFetch(uint64_t address) {
  if ((Reg(UC_X86_REG_CR0) & kCr0Paging) == 0) {
    return false;
  }
  // An absent page is not refused here: only a mapped page can be no-execute.
  const PageAccess a = WalkPageTables(*this, Reg(UC_X86_REG_CR3), address);
  return a.present && !a.executable;
}

void Cpu::StopAtFetch(uint64_t address) {
  CpuMemoryFault memory{CpuMemoryFault::Fetch, address, 0, true};
  stop_ = CpuStop{StopKind::Fault, address, 0,
                  "guest fault: fetch from a no-execute page at instruction " + HexAddress(address), memory};
  uc_emu_stop(uc_);
}

void Cpu::ForeignBlock(uint64_t address) {
  if ((address < trustedBegin_ || address >= trustedEnd_) && RefusesFetch(address)) {
    StopAtFetch(address);
  }
}

}  // namespace qv::emu
