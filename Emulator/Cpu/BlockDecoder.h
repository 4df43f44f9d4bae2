// What the processor needs to know about a translated block of guest code
// to count its instructions a block at a time: where each instruction
// starts, and the lowest stack pointer any of them starts with.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace qv::emu {

// How an instruction may reach a device: by a port instruction, or by
// reading or writing a memory operand.
enum : uint8_t { kAccessPort = 1, kAccessRead = 2, kAccessWrite = 4 };

struct DecodedBlock {
  std::vector<uint32_t> offsets;  // start of each instruction, from the block's first byte
  std::vector<uint8_t> access;    // kAccess* bits of each instruction
  uint64_t size = 0;
  // The lowest RSP any instruction of the block starts with, less the RSP
  // the block starts with (0 or negative). Stack effects are followed
  // through PUSH, POP, PUSHF, POPF and ADD/SUB RSP with an immediate; after
  // any other write of RSP (LEAVE, MOV RSP, AND RSP) the rest of the block
  // is not followed, and the next block's start samples the stack again.
  int64_t lowestStackDelta = 0;
  // RSP after the last instruction, less the RSP the block starts with,
  // when the stack is followed through the whole block and the block leaves
  // by falling through, a jump to a fixed address or a conditional jump
  // (so the next block starts with it); otherwise `stackThrough` is false
  // and the next block samples the stack.
  int64_t endStackDelta = 0;
  bool stackThrough = false;
  // When the last instruction is a conditional jump to a fixed address
  // (Jcc, JRCXZ, LOOP...): that address; the other way out is the next
  // instruction. 0 otherwise. Coverage counts each way's runs.
  uint64_t conditionalTarget = 0;
  // The index of the instruction starting at `offset`, or of the one that
  // covers it.
  uint32_t IndexAt(uint64_t offset) const;
};

class BlockDecoder {
 public:
  BlockDecoder();
  ~BlockDecoder();
  BlockDecoder(const BlockDecoder&) = delete;
  BlockDecoder& operator=(const BlockDecoder&) = delete;

  // Decodes 64-bit code; throws std::runtime_error if the bytes do not end
  // on an instruction boundary.
  DecodedBlock Decode(uint64_t address, std::span<const uint8_t> code) const;

  // Every conditional jump to a fixed address in `code` (a function's
  // bytes, decoded from its start): the jump's address and its target.
  // Decoding stops at bytes that are no instruction.
  std::vector<std::pair<uint64_t, uint64_t>> ConditionalJumps(uint64_t address, std::span<const uint8_t> code) const;

 private:
  size_t handle_ = 0;
};

}  // namespace qv::emu
