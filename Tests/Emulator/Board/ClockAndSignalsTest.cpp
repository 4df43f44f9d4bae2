// The emulated clock's cost model, access counts, the signal ports and the
// delay port.
#include <gtest/gtest.h>

#include "Tests/Emulator/Board/BoardTestSupport.h"

namespace qv::emu::test {
namespace {

TEST(Clock, DefaultCostsAddUpPerEvent) {
  Board board(BoardConfig{});
  board.AddGuestInstructions(1000);
  EXPECT_EQ(board.NowPicoseconds(), 1'000'000u);  // 1 ns each
  board.IoRead(0x84, 1);
  EXPECT_EQ(board.NowPicoseconds(), 2'000'000u);  // 1 us per port access
  board.MmioRead(0x80000000, 4);
  EXPECT_EQ(board.NowPicoseconds(), 2'100'000u);  // 100 ns per memory-mapped access
  board.IoWrite(0x1234, 1, 0);                    // undecoded still costs a cycle
  board.MmioRead(0x10, 4);
  EXPECT_EQ(board.NowPicoseconds(), 3'200'000u);
  EXPECT_EQ(board.IoAccessCount(), 2u);
  EXPECT_EQ(board.MmioAccessCount(), 2u);
  EXPECT_EQ(board.UndecodedIoCount(), 1u);
  EXPECT_EQ(board.UndecodedMmioCount(), 1u);
}

TEST(DelayPort, ReadsZeroAndCostsOnePortAccessEach) {
  Board board(BoardConfig{});
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(board.IoRead(0x84, 1), 0u);
  }
  EXPECT_EQ(board.NowPicoseconds(), 2000u * 1'000'000u);
  EXPECT_EQ(board.UndecodedIoCount(), 0u);
}

TEST(Signals, WritesAreRecordedWithTheTimeTheyCompleted) {
  Board board(TestConfig());
  board.AddGuestInstructions(5);
  board.IoWrite(0xCB0, 1, 0xD2);
  board.IoWrite(0xE8, 4, 0x4C6F6F70);
  board.IoWrite(0xE9, 1, 0x11);  // not a signal port
  board.IoWrite(0xE8, 4, 0x4C456E64);
  const std::vector<Signal> expected = {{0xCB0, 1, 0xD2, 5 + kPortCost},
                                        {0xE8, 4, 0x4C6F6F70, 5 + 2 * kPortCost},
                                        {0xE8, 4, 0x4C456E64, 5 + 4 * kPortCost}};
  EXPECT_EQ(board.Signals(), expected);
  EXPECT_EQ(board.IoRead(0xCB0, 1), 0xFFu) << "the signal ports are write-only";
}

}  // namespace
}  // namespace qv::emu::test
