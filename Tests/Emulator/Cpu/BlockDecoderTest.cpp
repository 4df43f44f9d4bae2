// Instruction boundaries, device-access kinds and the stack low point of a
// block, as the processor's block-level counting uses them.
#include <Cpu/BlockDecoder.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::emu {
namespace {

struct StackCase {
  const char* name;
  std::vector<uint8_t> code;
  int64_t lowest;
  // Whether the next block starts with RSP known from this one's, and with
  // what change.
  bool through;
  int64_t end;
};

class BlockStackTest : public ::testing::TestWithParam<StackCase> {};

TEST_P(BlockStackTest, LowestStackPointerOfTheBlock) {
  BlockDecoder decoder;
  const DecodedBlock block = decoder.Decode(0x1000, GetParam().code);
  EXPECT_EQ(block.lowestStackDelta, GetParam().lowest);
  EXPECT_EQ(block.stackThrough, GetParam().through);
  if (GetParam().through) {
    EXPECT_EQ(block.endStackDelta, GetParam().end);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, BlockStackTest,
    ::testing::Values(
        // push rbp; sub rsp, 0x28; add rsp, 0x28; pop rbp; ret
        StackCase{"Frame", {0x55, 0x48, 0x83, 0xEC, 0x28, 0x48, 0x83, 0xC4, 0x28, 0x5D, 0xC3}, -0x30, false, 0},
        // push rbx; push rsi; pop rsi; pop rbx; ret: the low point is inside
        StackCase{"PushesUndone", {0x53, 0x56, 0x5E, 0x5B, 0xC3}, -16, false, 0},
        // sub rsp, 0x140 (imm32); the last instruction's start counts, not its effect,
        // which the next block starts with
        StackCase{"LargeFrame", {0x48, 0x81, 0xEC, 0x40, 0x01, 0, 0, 0x90, 0x48, 0x83, 0xEC, 0x08}, -0x140, true, -0x148},
        // sub rsp, 8; mov rsp, rbp; sub rsp, 0x100: not followed past the MOV
        StackCase{"UnknownWriteStops", {0x48, 0x83, 0xEC, 0x08, 0x48, 0x89, 0xEC, 0x48, 0x81, 0xEC, 0, 1, 0, 0}, -8,
                  false, 0},
        // 66 push ax: a 2-byte push
        StackCase{"OperandSizePrefix", {0x66, 0x50, 0x90}, -2, true, -2},
        // push rbx; jmp short +0: a jump to a fixed address keeps the stack followed
        StackCase{"DirectJump", {0x53, 0xEB, 0x00}, -8, true, -8},
        // push rbx; jmp rax: it may leave for code that is not followed
        StackCase{"JumpThroughRegister", {0x53, 0xFF, 0xE0}, -8, false, 0},
        // push rbx; call rel32: the callee samples the stack
        StackCase{"Call", {0x53, 0xE8, 0, 0, 0, 0}, -8, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BlockDecoderTest, BoundariesAndDeviceAccessKinds) {
  const std::vector<uint8_t> code = {
      0xE4, 0x71,        // in al, 0x71
      0x8B, 0x03,        // mov eax, [rbx]
      0x89, 0x03,        // mov [rbx], eax
      0x83, 0x0B, 0x01,  // or dword [rbx], 1
      0x48, 0x8D, 0x03,  // lea rax, [rbx]
      0xEE,              // out dx, al
      0xC3,              // ret: reads the stack without a memory operand
  };
  BlockDecoder decoder;
  DecodedBlock block = decoder.Decode(0x4000, code);
  EXPECT_EQ(block.offsets, (std::vector<uint32_t>{0, 2, 4, 6, 9, 12, 13}));
  EXPECT_EQ(block.access, (std::vector<uint8_t>{kAccessPort, kAccessRead, kAccessWrite, kAccessRead | kAccessWrite, 0,
                                                kAccessPort, kAccessRead}));
  EXPECT_EQ(block.IndexAt(7), 3u);  // inside the OR
  EXPECT_EQ(block.IndexAt(12), 5u);
}

TEST(BlockDecoderTest, BytesEndingInsideAnInstructionAreRefused) {
  BlockDecoder decoder;
  const std::vector<uint8_t> cut = {0x90, 0x48, 0xBB, 0x10, 0};  // nop; a MOV RBX, imm64 cut short
  EXPECT_THROW(decoder.Decode(0x4000, cut), std::runtime_error);
}

}  // namespace
}  // namespace qv::emu
