// CMOS RAM at 0x70/0x71.
#include <gtest/gtest.h>

#include "Tests/Emulator/Board/BoardTestSupport.h"

namespace qv::emu::test {
namespace {

// The index write must come first, because port 0x71 reads the byte that port 0x70 last selected.
std::uint8_t CmosRead(Board& board, std::uint8_t index) {
  board.IoWrite(0x70, 1, index);
  return static_cast<std::uint8_t>(board.IoRead(0x71, 1));
}

TEST(Cmos, InitialBytesReadWithOrWithoutTheNmiMaskBit) {
  BoardConfig config = TestConfig();
  config.cmos[0x7A] = 0x42;
  config.cmos[0x7B] = 0x00;
  config.cmos[0x7C] = 0x00;
  config.cmos[0x7D] = 0x80;
  Board board(config);
  EXPECT_EQ(CmosRead(board, 0x7A), 0x42);
  EXPECT_EQ(CmosRead(board, 0x7D), 0x80);
  // 0xFA is 0x80 | 0x7A: with bit 7 dropped it names the same byte as 0x7A.
  EXPECT_EQ(CmosRead(board, 0xFA), 0x42);
  EXPECT_EQ(CmosRead(board, 0xFD), 0x80);
  EXPECT_EQ(CmosRead(board, 0x00), 0x00);
}

TEST(Cmos, WritesLandAtTheIndexWithoutItsNmiBit) {
  Board board(TestConfig());
  // Index 0x90 must store at 0x10; the neighbour at 0x11 is read to show that nothing else
  // changed.
  board.IoWrite(0x70, 1, 0x80 | 0x10);
  board.IoWrite(0x71, 1, 0x5C);
  EXPECT_EQ(CmosRead(board, 0x10), 0x5C);
  EXPECT_EQ(CmosRead(board, 0x11), 0x00);
}

}  // namespace
}  // namespace qv::emu::test
