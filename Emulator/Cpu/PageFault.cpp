/*
 * Works out what the guest's page tables grant at an address and which access caused a page fault.
 * WalkPageTables gives the rights; DescribePageFault takes them with the instruction's bytes,
 * decodes these with Capstone and recomputes each memory operand's address to see which one
 * explains cr2. Register values come through the caller's callback, which takes Unicorn ids, hence
 * the translation from Capstone's. They must still be those from before the instruction took
 * effect, or the addresses will not match.
 */
#include <Cpu/PageFault.h>

#include <capstone/capstone.h>
#include <unicorn/x86.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace qv::emu {

namespace {

// Page-table entry bits (Intel SDM Vol. 3A, 4.5, tables 4-15 to 4-20).
constexpr uint64_t kPresent = 1ull << 0;
constexpr uint64_t kWritable = 1ull << 1;
constexpr uint64_t kLarge = 1ull << 7;  // a 1 GiB or 2 MiB page at PDPTE or PDE level
constexpr uint64_t kNoExecute = 1ull << 63;
// Ignored by the processor; the firmware sets it where it sets no-execute,
// also where the processor has none (FirmwareCore/Guest/Paging.cpp).
constexpr uint64_t kNoExecuteMark = 1ull << 52;
// Bits 12 to 51, which drops the flags at both ends of an entry.
constexpr uint64_t kAddressBits = 0x000FFFFFFFFFF000ull;

struct Decoder {
  csh handle = 0;
  Decoder() {
    if (cs_open(CS_ARCH_X86, CS_MODE_64, &handle) != CS_ERR_OK) {
      throw std::runtime_error("cannot start the instruction decoder");
    }
    // Without detail Capstone fills in no operands, and DescribePageFault reads them.
    cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
  }
  ~Decoder() { cs_close(&handle); }
};

// A register an address is formed from: its 64-bit register, and whether
// only the low 32 bits count (an address-size prefix).
struct AddressRegister {
  int reg;
  bool low32;
};
std::optional<AddressRegister> AddressRegisterOf(unsigned reg) {
  static constexpr std::pair<unsigned, int> k64[] = {
      {X86_REG_RAX, UC_X86_REG_RAX}, {X86_REG_RBX, UC_X86_REG_RBX}, {X86_REG_RCX, UC_X86_REG_RCX},
      {X86_REG_RDX, UC_X86_REG_RDX}, {X86_REG_RSI, UC_X86_REG_RSI}, {X86_REG_RDI, UC_X86_REG_RDI},
      {X86_REG_RBP, UC_X86_REG_RBP}, {X86_REG_RSP, UC_X86_REG_RSP}, {X86_REG_R8, UC_X86_REG_R8},
      {X86_REG_R9, UC_X86_REG_R9},   {X86_REG_R10, UC_X86_REG_R10}, {X86_REG_R11, UC_X86_REG_R11},
      {X86_REG_R12, UC_X86_REG_R12}, {X86_REG_R13, UC_X86_REG_R13}, {X86_REG_R14, UC_X86_REG_R14},
      {X86_REG_R15, UC_X86_REG_R15}};
  // The 32-bit names map to the full registers, as the callback is asked for those; ValueOf then
  // cuts the value, so 0x100000010 read as EBX gives 0x10.
  static constexpr std::pair<unsigned, int> k32[] = {
      {X86_REG_EAX, UC_X86_REG_RAX},  {X86_REG_EBX, UC_X86_REG_RBX},  {X86_REG_ECX, UC_X86_REG_RCX},
      {X86_REG_EDX, UC_X86_REG_RDX},  {X86_REG_ESI, UC_X86_REG_RSI},  {X86_REG_EDI, UC_X86_REG_RDI},
      {X86_REG_EBP, UC_X86_REG_RBP},  {X86_REG_ESP, UC_X86_REG_RSP},  {X86_REG_R8D, UC_X86_REG_R8},
      {X86_REG_R9D, UC_X86_REG_R9},   {X86_REG_R10D, UC_X86_REG_R10}, {X86_REG_R11D, UC_X86_REG_R11},
      {X86_REG_R12D, UC_X86_REG_R12}, {X86_REG_R13D, UC_X86_REG_R13}, {X86_REG_R14D, UC_X86_REG_R14},
      {X86_REG_R15D, UC_X86_REG_R15}};
  for (const auto& [from, to] : k64) {
    if (from == reg) return AddressRegister{to, false};
  }
  for (const auto& [from, to] : k32) {
    if (from == reg) return AddressRegister{to, true};
  }
  return std::nullopt;
}

uint64_t ValueOf(unsigned reg, const RegisterValue& value) {
  std::optional<AddressRegister> r = AddressRegisterOf(reg);
  // A register outside both tables, such as a vector index, adds nothing to the address.
  if (!r) return 0;
  uint64_t v = value(r->reg);
  return r->low32 ? v & 0xFFFFFFFFu : v;
}

// The address a memory operand names.
uint64_t EffectiveAddress(const cs_x86_op& op, const cs_insn& insn, const RegisterValue& reg) {
  // The sum wraps modulo 2^64, which makes negative displacements work. RIP-relative operands
  // count from the next instruction: 7 bytes at 0x1000 with displacement 0x20 name 0x1027.
  uint64_t address = static_cast<uint64_t>(op.mem.disp);
  if (op.mem.base == X86_REG_RIP) {
    address += insn.address + insn.size;
  } else if (op.mem.base != X86_REG_INVALID) {
    address += ValueOf(op.mem.base, reg);
  }
  if (op.mem.index != X86_REG_INVALID) {
    address += ValueOf(op.mem.index, reg) * static_cast<uint64_t>(op.mem.scale);
  }
  return address;
}

bool Pushes(unsigned id) {
  return id == X86_INS_PUSH || id == X86_INS_PUSHFQ || id == X86_INS_CALL || id == X86_INS_ENTER;
}
bool Pops(unsigned id) { return id == X86_INS_POP || id == X86_INS_POPFQ || id == X86_INS_RET || id == X86_INS_LEAVE; }

}  // namespace

// Goes down four levels, shifts 39, 30, 21 and 12, with nine address bits picking the 8-byte entry
// at each: 0x201000 uses entries 0, 0, 1 and 1. Write and execute rights must be granted at every
// level walked, so one refusing entry settles it.
PageAccess WalkPageTables(GuestMemory& memory, uint64_t cr3, uint64_t address) {
  PageAccess access{true, true, true};
  uint64_t table = cr3 & kAddressBits;
  for (int shift = 39; shift >= 12; shift -= 9) {
    uint64_t entry = 0;
    try {
      entry = memory.Load<uint64_t>(table + ((address >> shift) & 0x1FF) * 8);
    } catch (const GuestMemoryError&) {
      // A table outside RAM counts as an absent page, so callers get an answer and no exception.
      return PageAccess{};
    }
    if ((entry & kPresent) == 0) {
      return PageAccess{};
    }
    access.writable = access.writable && (entry & kWritable) != 0;
    access.executable = access.executable && (entry & (kNoExecute | kNoExecuteMark)) == 0;
    // Bit 7 means a large page only at the two middle levels; in a last-level entry it is a
    // memory-type bit and must not be tested.
    if (shift != 39 && shift != 12 && (entry & kLarge) != 0) {
      break;  // a 1 GiB or 2 MiB page: this entry maps it
    }
    table = entry & kAddressBits;
  }
  return access;
}

CpuMemoryFault DescribePageFault(std::span<const uint8_t> code, uint64_t rip, uint64_t cr2, const PageAccess& page,
                                 const RegisterValue& reg) {
  CpuMemoryFault fault;
  fault.address = cr2;
  fault.protection = page.present;
  // Opened on the first call and shared by later ones, while the instruction buffer is new each
  // time and freed on every return.
  static const Decoder decoder;
  cs_insn* insn = cs_malloc(decoder.handle);
  std::unique_ptr<cs_insn, void (*)(cs_insn*)> owned(insn, [](cs_insn* i) { cs_free(i, 1); });
  const uint8_t* bytes = code.data();
  size_t left = code.size();
  uint64_t at = rip;
  // Undecodable or empty code counts as a fetch, as does cr2 inside the instruction itself: four
  // bytes at 0x1FFE with cr2 at 0x2000 faulted on their own second half.
  if (!cs_disasm_iter(decoder.handle, &bytes, &left, &at, insn) || (cr2 >= rip && cr2 - rip < insn->size)) {
    fault.access = CpuMemoryFault::Fetch;
    return fault;
  }
  // The operands that name `cr2`'s page, the one holding `cr2` itself first.
  const cs_x86& x86 = insn->detail->x86;
  const cs_x86_op* named = nullptr;
  bool read = false;
  for (uint8_t i = 0; i < x86.op_count; ++i) {
    const cs_x86_op& op = x86.operands[i];
    // These two carry a memory operand without accessing it.
    if (op.type != X86_OP_MEM || insn->id == X86_INS_LEA || insn->id == X86_INS_NOP) {
      continue;
    }
    const uint64_t address = EffectiveAddress(op, *insn, reg);
    // Unsigned subtraction turns a cr2 below the operand into a huge distance, so one comparison
    // checks both ends. An unknown size counts as one byte.
    const bool holds = cr2 - address < (op.size != 0 ? op.size : 1u);
    if (holds || (cr2 >> 12) == (address >> 12)) {
      // The first operand on the page is kept until one that holds cr2 replaces it, while `read`
      // gathers over all that match.
      if (named == nullptr || holds) named = &op;
      read = read || (op.access & CS_AC_READ) != 0;
    }
  }
  if (named != nullptr) {
    fault.width = named->size;
    // A present page is taken to have refused a write, since fetches were sorted out above. On an
    // absent page a read-modify-write instruction fails at its read, so reading wins.
    fault.access = page.present || !read ? CpuMemoryFault::Write : CpuMemoryFault::Read;
    return fault;
  }
  // Stack accesses are implicit and have no operand to match. A call through memory gets here when
  // its operand did not explain cr2, leaving the pushed return address.
  if (Pushes(insn->id) || Pops(insn->id)) {
    fault.width = 8;
    fault.access = page.present || Pushes(insn->id) ? CpuMemoryFault::Write : CpuMemoryFault::Read;
    return fault;
  }
  // With no operand or stack access to go by, presence alone decides, and the width keeps its
  // initial value.
  fault.access = page.present ? CpuMemoryFault::Write : CpuMemoryFault::Read;
  return fault;
}

}  // namespace qv::emu
