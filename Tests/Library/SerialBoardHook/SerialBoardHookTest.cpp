// Exact access sequences of the serial board bring-up.
#include <gtest/gtest.h>

#include <Library/PlatformHookLib.h>

#include <cstdint>
#include <vector>

#include "Kit/HostIoLib/HostBus.h"
#include "Tests/Support/DebugLibRecorder/DebugRecorder.h"
#include "Tests/Support/ScriptedBus/ScriptedBus.h"

namespace {

using qv::host::Access;
using qv::host::IoR;
using qv::host::IoW;
using qv::host::MemR;
using qv::host::MemW;
using qv::host::Space;

// In the form written to port 0xCF8, with bit 31 as the enable bit: 0xF910 is bus 0, device 31,
// function 1, register 0x10.
constexpr std::uint32_t kWindowBarAddress = 0x8000F910;
// Same device, function 0, register 0x80.
constexpr std::uint32_t kLpcDecodeAddress = 0x8000F880;
// Both offsets count from the window's base: with the default BAR the ranges copy is at 0xFD000000
// + 0xEF2770 = 0xFDEF2770.
constexpr std::uint32_t kRangesOffset = 0xEF2770;
constexpr std::uint32_t kEnablesOffset = 0xEF2774;

// The board as the hook finds it.
struct Board {
  std::uint32_t windowBar = 0xFD000000;
  std::uint32_t rangesCopy = 0;
  std::uint32_t enablesCopy = 0;
  std::uint8_t uartAActivation = 0x00;  // logical device 3
  std::uint8_t uartBActivation = 0x00;  // logical device 2
};

// Runs the hook `calls` times on a board scripted from `board` and returns
// what it accessed.
std::vector<Access> RunHook(const Board& board, int calls = 1) {
  // The low eight bits are not address bits here: 0xFD0000FF still names the window at 0xFD000000.
  const std::uint64_t window = board.windowBar & 0xFFFFFF00u;
  qv::test::ScriptedBus bus;
  bus.SetDefault(Space::Port, 0xCFC, 4, board.windowBar);
  bus.SetDefault(Space::Memory, window + kRangesOffset, 4, board.rangesCopy);
  bus.SetDefault(Space::Memory, window + kEnablesOffset, 4, board.enablesCopy);
  // Queued reads are served before the default and in order, so the hook has to ask device 3 first
  // and device 2 second to get the matching values.
  bus.QueueReads(Space::Port, 0x4F, {board.uartAActivation, board.uartBActivation});
  // After the table writes, both devices read as activated.
  bus.SetDefault(Space::Port, 0x4F, 1, 0x01);
  qv::host::ScopedBus plugged(bus);
  qv::test::ResetDebugRecorder();
  // The bus is shared by all the calls, so the queue serves only the first one and a second call
  // finds both devices active.
  for (int call = 0; call < calls; ++call) {
    EXPECT_EQ(PlatformHookSerialPortInitialize(), RETURN_SUCCESS);
  }
  // Nothing left in the queue means that both activation registers were read, even when the first
  // one already read as active.
  EXPECT_EQ(bus.PendingReads(), 0u);
  EXPECT_TRUE(qv::test::RecordedAsserts().empty());
  return qv::host::AccessLog();
}

// Steps 1-8 of the decode programming; the window accesses only when the
// BAR names a window.
std::vector<Access> DecodeAccesses(const Board& board, std::uint32_t rangesWritten, std::uint32_t enablesWritten) {
  const std::uint64_t window = board.windowBar & 0xFFFFFF00u;
  std::vector<Access> accesses = {IoW(0xCF8, 4, kWindowBarAddress), IoR(0xCFC, 4, board.windowBar)};
  // All ones needs its own test, since masking it leaves 0xFFFFFF00, which is not 0. A BAR of
  // 0x000000F0 masks to 0 and is caught by the second test.
  if (board.windowBar != 0xFFFFFFFFu && window != 0) {
    // Each copy is read and then written before the next one is touched, as bits outside the masks
    // must survive.
    accesses.push_back(MemR(window + kRangesOffset, 4, board.rangesCopy));
    accesses.push_back(MemW(window + kRangesOffset, 4, rangesWritten));
    accesses.push_back(MemR(window + kEnablesOffset, 4, board.enablesCopy));
    accesses.push_back(MemW(window + kEnablesOffset, 4, enablesWritten));
  }
  accesses.push_back(IoW(0xCF8, 4, kLpcDecodeAddress));
  // One 32-bit write sets both halves, without a read first: the low half is 0x1010, the ranges
  // value, and the high half 0x340B contains the enables value 0x000B.
  accesses.push_back(IoW(0xCFC, 4, 0x340B1010));
  return accesses;
}

// The two activation reads of the Super I/O.
void AppendActivationReads(std::vector<Access>& accesses, const Board& board) {
  // Port 0x4E takes a register number and port 0x4F its value. Register 0x07 selects the logical
  // device, so it has to be written before register 0x30, the activation, is read.
  const std::vector<Access> reads = {
      IoW(0x4E, 1, 0x07), IoW(0x4F, 1, 0x03), IoW(0x4E, 1, 0x30), IoR(0x4F, 1, board.uartAActivation),
      IoW(0x4E, 1, 0x07), IoW(0x4F, 1, 0x02), IoW(0x4E, 1, 0x30), IoR(0x4F, 1, board.uartBActivation),
  };
  accesses.insert(accesses.end(), reads.begin(), reads.end());
}

// The 20 table writes, spelled out rather than taken from the table.
void AppendUartTableWrites(std::vector<Access>& accesses) {
  // Device 3 gets base 0x03F8 and interrupt 4, device 2 gets 0x02F8 and interrupt 3. Each
  // activation comes last, once the device's resources are set.
  const std::uint8_t pairs[10][2] = {{0x07, 0x03}, {0x60, 0x03}, {0x61, 0xF8}, {0x70, 0x04}, {0x30, 0x01},
                                     {0x07, 0x02}, {0x60, 0x02}, {0x61, 0xF8}, {0x70, 0x03}, {0x30, 0x01}};
  for (const auto& pair : pairs) {
    accesses.push_back(IoW(0x4E, 1, pair[0]));
    accesses.push_back(IoW(0x4F, 1, pair[1]));
  }
}

struct ActivationCase {
  const char* name;
  std::uint8_t uartA;
  std::uint8_t uartB;
  bool tableWritten;
};

// One UART reading exactly 0x01 is enough to leave the table alone. The whole byte is compared,
// because a floating bus reads 0xFF, which has bit 0 set too.
TEST(SerialBoardHook, SuperIoTableIsWrittenOnlyWhenNeitherUartReadsExactlyActive) {
  const ActivationCase cases[] = {
      {"device 3 active", 0x01, 0x00, false},
      {"device 2 active", 0x00, 0x01, false},
      {"both active", 0x01, 0x01, false},
      {"device 3 active, device 2 floating", 0x01, 0xFF, false},
      {"neither: zeros", 0x00, 0x00, true},
      {"neither: floating bus", 0xFF, 0xFF, true},
      {"neither: 0x81 is not 0x01", 0x81, 0x81, true},
      {"neither: 0x03 is not 0x01", 0x03, 0x00, true},
  };
  for (const ActivationCase& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    board.uartAActivation = c.uartA;
    board.uartBActivation = c.uartB;
    const std::vector<Access> log = RunHook(board);

    // With both copies at 0 in the default board, the written words are the bare decode values.
    std::vector<Access> expected = DecodeAccesses(board, 0x1010, 0x000B);
    AppendActivationReads(expected, board);
    if (c.tableWritten) {
      AppendUartTableWrites(expected);
    }
    EXPECT_EQ(qv::host::FirstDifference(expected, log), "");
  }
}

struct WindowCase {
  const char* name;
  std::uint32_t windowBar;
  std::uint32_t rangesRead;
  std::uint32_t enablesRead;
  std::uint32_t rangesWritten;
  std::uint32_t enablesWritten;
};

// The all-ones row shows the masks: 0xFFFFFFFF loses the bits of 0x377, then 0x1010 sets bit 4
// again, giving 0xFFFFFC98. The enables lose their low four bits and gain 0xB, giving 0xFFFFFFFB.
TEST(SerialBoardHook, WindowCopiesGetTheDecodeValuesUnderTheirMasks) {
  const WindowCase cases[] = {
      {"all zeros", 0xFD000000, 0x00000000, 0x00000000, 0x00001010, 0x0000000B},
      {"all ones", 0xFD000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFC98, 0xFFFFFFFB},
      {"bits above the enables mask kept", 0xFD000000, 0x12340000, 0xABCD3400, 0x12341010, 0xABCD340B},
      {"type and attribute bits of the BAR cleared", 0xFD0000FF, 0, 0, 0x00001010, 0x0000000B},
      {"window just below 4 GiB", 0xFE0000A0, 0x00000377, 0x00000004, 0x00001010, 0x0000000B},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    board.windowBar = c.windowBar;
    board.rangesCopy = c.rangesRead;
    board.enablesCopy = c.enablesRead;
    // An active UART keeps the table writes out of the log, so the cases differ only in the window
    // accesses.
    board.uartAActivation = 0x01;
    const std::vector<Access> log = RunHook(board);

    std::vector<Access> expected = DecodeAccesses(board, c.rangesWritten, c.enablesWritten);
    AppendActivationReads(expected, board);
    EXPECT_EQ(qv::host::FirstDifference(expected, log), "");
  }
}

// Without a usable window the two copies are skipped, but the decode write through port 0xCFC and
// the Super I/O part still have to happen.
TEST(SerialBoardHook, NoWindowAccessWhenTheWindowFunctionIsHiddenOrItsBarEmpty) {
  const struct {
    const char* name;
    std::uint32_t windowBar;
  } cases[] = {
      {"hidden function reads all ones", 0xFFFFFFFF},
      {"unassigned BAR", 0x00000000},
      {"only attribute bits", 0x000000F0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    board.windowBar = c.windowBar;
    const std::vector<Access> log = RunHook(board);

    // Written out instead of built by DecodeAccesses, so a mistake in that helper's own window
    // condition can't hide one in the hook.
    const std::vector<Access> decode = {IoW(0xCF8, 4, kWindowBarAddress), IoR(0xCFC, 4, c.windowBar),
                                        IoW(0xCF8, 4, kLpcDecodeAddress), IoW(0xCFC, 4, 0x340B1010)};
    std::vector<Access> expected = decode;
    AppendActivationReads(expected, board);
    AppendUartTableWrites(expected);
    EXPECT_EQ(qv::host::FirstDifference(expected, log), "");
  }
}

TEST(SerialBoardHook, RepeatedCallRepeatsTheDecodeAndOnlyReadsAnActivatedSuperIo) {
  Board board;
  // The copies already hold their final values, so reading, masking and writing them gives the
  // same words in both calls.
  board.rangesCopy = 0x1010;
  board.enablesCopy = 0x000B;
  const std::vector<Access> log = RunHook(board, 2);

  std::vector<Access> expected = DecodeAccesses(board, 0x1010, 0x000B);
  AppendActivationReads(expected, board);
  AppendUartTableWrites(expected);
  // What the second call sees: the same decode registers, but both devices active, so no table
  // writes follow its activation reads.
  Board activated = board;
  activated.uartAActivation = 0x01;
  activated.uartBActivation = 0x01;
  const std::vector<Access> second = DecodeAccesses(activated, 0x1010, 0x000B);
  expected.insert(expected.end(), second.begin(), second.end());
  AppendActivationReads(expected, activated);
  EXPECT_EQ(qv::host::FirstDifference(expected, log), "");
}

}  // namespace
