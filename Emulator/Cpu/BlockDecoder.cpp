#include <Cpu/BlockDecoder.h>

#include <capstone/capstone.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace qv::emu {

// Steps back one from the first start beyond the offset. With starts 0, 3 and 7, offset 5 finds 7
// at index 2 and yields 1. It relies on offsets being ascending, as Decode builds them.
uint32_t DecodedBlock::IndexAt(uint64_t offset) const {
  auto it = std::upper_bound(offsets.begin(), offsets.end(), offset);
  return it == offsets.begin() ? 0 : static_cast<uint32_t>(it - offsets.begin() - 1);
}

namespace {

// Gives the access bits by which the processor later matches a device callback to an instruction.
// Port instructions return early, so the string forms carry the port bit alone although they also
// touch memory.
uint8_t DeviceAccess(const cs_insn* insn) {
  switch (insn->id) {
    case X86_INS_IN:
    case X86_INS_OUT:
    case X86_INS_INSB:
    case X86_INS_INSW:
    case X86_INS_INSD:
    case X86_INS_OUTSB:
    case X86_INS_OUTSW:
    case X86_INS_OUTSD: return kAccessPort;
    case X86_INS_LEA:
    case X86_INS_NOP: return 0;  // a memory operand that is never accessed
    default: break;
  }
  uint8_t bits = 0;
  // The stack accesses an instruction makes without a memory operand: a
  // refused one (a guard page below the stack) is that instruction's.
  switch (insn->id) {
    case X86_INS_PUSH:
    case X86_INS_PUSHFQ:
    case X86_INS_CALL:
    case X86_INS_ENTER: bits |= kAccessWrite; break;
    case X86_INS_POP:
    case X86_INS_POPFQ:
    case X86_INS_RET:
    case X86_INS_LEAVE: bits |= kAccessRead; break;
    default: break;
  }
  const cs_x86& x86 = insn->detail->x86;
  for (uint8_t i = 0; i < x86.op_count; ++i) {
    if (x86.operands[i].type == X86_OP_MEM) {
      // An operand whose use capstone does not record is taken as both.
      uint8_t use = x86.operands[i].access == 0 ? (CS_AC_READ | CS_AC_WRITE) : x86.operands[i].access;
      bits |= ((use & CS_AC_READ) ? kAccessRead : 0) | ((use & CS_AC_WRITE) ? kAccessWrite : 0);
    }
  }
  return bits;
}

// The fixed target of a conditional jump, or 0 (an unconditional JMP, a
// CALL or RET, or any other instruction).
uint64_t ConditionalTarget(csh handle, const cs_insn* insn) {
  if (!cs_insn_group(handle, insn, CS_GRP_JUMP) || insn->id == X86_INS_JMP || insn->id == X86_INS_LJMP) {
    return 0;
  }
  const cs_x86& x86 = insn->detail->x86;
  return x86.op_count == 1 && x86.operands[0].type == X86_OP_IMM ? static_cast<uint64_t>(x86.operands[0].imm) : 0;
}

// A JMP through a register or memory: it may leave for code whose blocks
// are not followed.
bool IndirectJump(const cs_insn* insn) {
  if (insn->id != X86_INS_JMP && insn->id != X86_INS_LJMP) {
    return false;
  }
  const cs_x86& x86 = insn->detail->x86;
  return !(x86.op_count == 1 && x86.operands[0].type == X86_OP_IMM);
}

// When Capstone cannot list the registers, the answer is true, so the caller stops following the
// stack instead of trusting a wrong depth.
bool WritesRsp(csh handle, const cs_insn* insn) {
  cs_regs read, written;
  uint8_t readCount = 0, writtenCount = 0;
  if (cs_regs_access(handle, insn, read, &readCount, written, &writtenCount) != CS_ERR_OK) {
    return true;
  }
  return std::find(written, written + writtenCount, X86_REG_RSP) != written + writtenCount;
}

// The change an instruction makes to RSP, when it is one of the forms a
// compiler uses for frames; false for any other write of RSP.
bool StackEffect(csh handle, const cs_insn* insn, int64_t& delta) {
  const cs_x86& x86 = insn->detail->x86;
  const int64_t width = x86.prefix[2] == 0x66 ? 2 : 8;  // operand-size prefix
  switch (insn->id) {
    case X86_INS_PUSH:
    case X86_INS_PUSHFQ: delta = -width; return true;
    case X86_INS_POP:
      // POP RSP loads the stack pointer from memory, so its new value cannot be told from the
      // code.
      if (x86.op_count == 1 && x86.operands[0].type == X86_OP_REG && x86.operands[0].reg == X86_REG_RSP) {
        return false;
      }
      [[fallthrough]];
    case X86_INS_POPFQ: delta = width; return true;
    case X86_INS_ADD:
    case X86_INS_SUB:
      if (x86.op_count == 2 && x86.operands[0].type == X86_OP_REG && x86.operands[0].reg == X86_REG_RSP &&
          x86.operands[1].type == X86_OP_IMM) {
        // SUB RSP, 0x28 gives -40 and ADD RSP, 0x28 gives 40.
        delta = insn->id == X86_INS_ADD ? x86.operands[1].imm : -x86.operands[1].imm;
        return true;
      }
      break;
    default: break;
  }
  // Other instructions leave the depth unchanged if they do not write RSP. CALL and RET do write
  // it, so following ends there.
  delta = 0;
  return !WritesRsp(handle, insn);
}

}  // namespace

BlockDecoder::BlockDecoder() {
  csh handle = 0;
  if (cs_open(CS_ARCH_X86, CS_MODE_64, &handle) != CS_ERR_OK) {
    throw std::runtime_error("cannot start the instruction decoder");
  }
  // Operands and their access flags live in insn->detail, which Capstone fills only with this
  // option on.
  cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
  handle_ = handle;
}

BlockDecoder::~BlockDecoder() {
  // cs_close clears the handle it is given, so it gets a local copy of the right type.
  csh handle = handle_;
  cs_close(&handle);
}

DecodedBlock BlockDecoder::Decode(uint64_t address, std::span<const uint8_t> code) const {
  DecodedBlock block;
  block.size = code.size();
  cs_insn* insn = cs_malloc(handle_);
  const uint8_t* bytes = code.data();
  size_t left = code.size();
  uint64_t at = address;
  int64_t delta = 0;
  bool following = true;
  bool indirect = false;
  while (left > 0) {
    uint64_t start = at;
    if (!cs_disasm_iter(handle_, &bytes, &left, &at, insn)) {
      cs_free(insn, 1);
      throw std::runtime_error("cannot decode the guest instruction at offset " + std::to_string(start - address) +
                               " of the block at " + std::to_string(address));
    }
    block.offsets.push_back(static_cast<uint32_t>(start - address));
    block.access.push_back(DeviceAccess(insn));
    block.conditionalTarget = ConditionalTarget(handle_, insn);  // the last instruction's counts
    indirect = IndirectJump(insn);
    if (following) {
      block.lowestStackDelta = std::min(block.lowestStackDelta, delta);  // RSP as this instruction starts
      int64_t effect = 0;
      following = StackEffect(handle_, insn, effect);
      delta += effect;
    }
  }
  block.stackThrough = following && !indirect;
  block.endStackDelta = following ? delta : 0;
  cs_free(insn, 1);
  return block;
}

std::vector<std::pair<uint64_t, uint64_t>> BlockDecoder::ConditionalJumps(uint64_t address,
                                                                          std::span<const uint8_t> code) const {
  std::vector<std::pair<uint64_t, uint64_t>> jumps;
  cs_insn* insn = cs_malloc(handle_);
  const uint8_t* bytes = code.data();
  size_t left = code.size();
  uint64_t at = address;
  while (left > 0) {
    const uint64_t start = at;
    if (!cs_disasm_iter(handle_, &bytes, &left, &at, insn)) {
      break;
    }
    if (uint64_t target = ConditionalTarget(handle_, insn); target != 0) {
      jumps.emplace_back(start, target);
    }
  }
  cs_free(insn, 1);
  return jumps;
}

}  // namespace qv::emu
