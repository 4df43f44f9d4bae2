// The host's reading of the guest's page tables, and of the access a page
// fault was, for faults the processor library reports without an error
// code.
#include <Cpu/PageFault.h>

#include <unicorn/x86.h>

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace qv::emu {
namespace {

// Page-table entry bits (Intel SDM Vol. 3A, 4.5).
constexpr uint64_t kP = 1, kW = 2, kLarge = 0x80, kNx = 1ull << 63;

// The tables are built by hand at the root 0x1000, so one address can differ from the next in the
// level that denies it. Write permission needs the W bit at every level, while a single no-execute
// bit at any level is enough to forbid fetching.
TEST(PageTables, AnAccessIsAllowedOnlyWhereEveryLevelAllowsIt) {
  BufferMemory memory(0, 0x10000);
  memory.Store<uint64_t>(0x1000, 0x2000 | kP | kW);               // PML4[0]
  memory.Store<uint64_t>(0x2000, 0x3000 | kP | kW);               // PDPT[0]
  memory.Store<uint64_t>(0x2008, 0x5000 | kP);                    // PDPT[1]: read-only below
  // The large bit ends the walk here, so 0x1234 resolves without a fourth-level table.
  memory.Store<uint64_t>(0x3000, 0x000000 | kP | kW | kLarge);    // PD[0]: 0..2 MiB, one page
  memory.Store<uint64_t>(0x3008, 0x4000 | kP | kW);               // PD[1]: 2..4 MiB in 4 KiB pages
  memory.Store<uint64_t>(0x4000, 0x200000 | kP);                  // read-only
  memory.Store<uint64_t>(0x4008, 0x201000 | kP | kW | kNx);       // no execute
  // 0x40001000 selects PDPT[1] and then this entry. Its own W bit is set, yet the page must come
  // out read-only because the entry at 0x2008 lacks W.
  memory.Store<uint64_t>(0x5000, 0x40000000 | kP | kW | kLarge);  // 1 GiB..: writable, but not above
  // The last two addresses land on entries never stored: 0x202000 on the third entry of the table
  // at 0x4000, 0x80000000 on PDPT[2]. Each expects all three permissions false.
  const struct {
    uint64_t address;
    PageAccess access;
  } cases[] = {
      {0x1234, {true, true, true}},      {0x200010, {true, false, true}},   {0x201FFF, {true, true, false}},
      {0x202000, {false, false, false}}, {0x40001000, {true, false, true}}, {0x80000000, {false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    PageAccess a = WalkPageTables(memory, 0x1000, c.address);
    EXPECT_EQ(a.present, c.access.present);
    EXPECT_EQ(a.writable, c.access.writable);
    EXPECT_EQ(a.executable, c.access.executable);
  }
  // The buffer ends at 0x10000, so this root cannot be read; the walk must answer not present
  // rather than throw.
  EXPECT_FALSE(WalkPageTables(memory, 0xF000000, 0x1234).present) << "tables outside RAM";
}

// An operand is matched by computing its address from the registers and comparing it with cr2. In
// rip_relative_store the base is the next instruction: 0x1000 + 6 + 0x100 = 0x1106. A push writes
// below the old RSP, so 0x1FFF008 gives 0x1FFF000.
TEST(PageFault, TheAccessIsTheOperandsThatHoldTheAddressOrTheFetch) {
  constexpr PageAccess kAbsent{}, kReadOnly{true, false, true}, kNoExecute{true, true, false};
  const struct {
    const char* name;
    std::vector<uint8_t> code;
    uint64_t rip, cr2;
    // For an operand both read and written, this decides the answer: an absent page fails on the
    // read, a read-only one lets the read pass and fails on the write.
    PageAccess page;
    std::map<int, uint64_t> regs;
    // A fetch expects width 0. In fetch_across_a_page the ten bytes from 0xFFA run past 0x1000, so
    // cr2 lies inside the instruction, not at its start.
    CpuMemoryFault::Access access;
    unsigned width;
  } cases[] = {
      {"store_byte",
       {0xC6, 0x00, 0x01},
       0x1000,
       0x352000,
       kAbsent,
       {{UC_X86_REG_RAX, 0x352000}},
       CpuMemoryFault::Write,
       1},
      {"load_byte", {0x8A, 0x00}, 0x1000, 0x352000, kAbsent, {{UC_X86_REG_RAX, 0x352000}}, CpuMemoryFault::Read, 1},
      {"null_member_store",
       {0x48, 0x89, 0x48, 0x10},
       0x1000,
       0x10,
       kAbsent,
       {{UC_X86_REG_RAX, 0}},
       CpuMemoryFault::Write,
       8},
      {"add_to_absent_reads_first",
       {0x01, 0x08},
       0x1000,
       0x5000,
       kAbsent,
       {{UC_X86_REG_RAX, 0x5000}},
       CpuMemoryFault::Read,
       4},
      {"add_to_read_only_writes",
       {0x01, 0x08},
       0x1000,
       0x5000,
       kReadOnly,
       {{UC_X86_REG_RAX, 0x5000}},
       CpuMemoryFault::Write,
       4},
      {"push", {0x55}, 0x1000, 0x1FFF000, kAbsent, {{UC_X86_REG_RSP, 0x1FFF008}}, CpuMemoryFault::Write, 8},
      {"call", {0xE8, 0, 0, 0, 0}, 0x1000, 0x1FFF000, kAbsent, {{UC_X86_REG_RSP, 0x1FFF008}}, CpuMemoryFault::Write, 8},
      {"pop", {0x58}, 0x1000, 0x1FFF000, kAbsent, {{UC_X86_REG_RSP, 0x1FFF000}}, CpuMemoryFault::Read, 8},
      {"copy_source",
       {0xF3, 0xA4},
       0x1000,
       0x3000,
       kAbsent,
       {{UC_X86_REG_RSI, 0x3000}, {UC_X86_REG_RDI, 0x5000}},
       CpuMemoryFault::Read,
       1},
      {"copy_destination",
       {0xF3, 0xA4},
       0x1000,
       0x5000,
       kAbsent,
       {{UC_X86_REG_RSI, 0x3000}, {UC_X86_REG_RDI, 0x5000}},
       CpuMemoryFault::Write,
       1},
      {"rip_relative_store",
       {0x88, 0x05, 0x00, 0x01, 0x00, 0x00},
       0x1000,
       0x1106,
       kReadOnly,
       {},
       CpuMemoryFault::Write,
       1},
      {"fetch_of_data", {0xC3}, 0x352000, 0x352000, kNoExecute, {}, CpuMemoryFault::Fetch, 0},
      {"fetch_across_a_page",
       {0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8},
       0xFFA,
       0x1000,
       kAbsent,
       {},
       CpuMemoryFault::Fetch,
       0},
      {"nothing_readable_at_rip", {}, 0x1000, 0x1000, kAbsent, {}, CpuMemoryFault::Fetch, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Registers a case leaves out read as zero, so the RET in fetch_of_data has a stack address
    // that does not match cr2.
    auto reg = [&](int r) {
      auto it = c.regs.find(r);
      return it != c.regs.end() ? it->second : uint64_t{0};
    };
    CpuMemoryFault f = DescribePageFault(c.code, c.rip, c.cr2, c.page, reg);
    EXPECT_EQ(f.access, c.access);
    EXPECT_EQ(f.width, c.width);
    EXPECT_EQ(f.address, c.cr2);
    // A fault on a present page is a protection fault; on an absent one it is not.
    EXPECT_EQ(f.protection, c.page.present);
  }
}

}  // namespace
}  // namespace qv::emu
