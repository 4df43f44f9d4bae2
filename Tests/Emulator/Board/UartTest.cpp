// The 16550 model: programming, line-status timing, FIFO state and depth,
// modem-status inputs, text capture.
#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "Emulator/Board/Uart16550.h"

#include "Tests/Emulator/Board/BoardTestSupport.h"

namespace qv::emu::test {
namespace {

constexpr std::uint16_t kBase = 0x3F8;
constexpr std::uint8_t LSR_THRE = 0x20;
constexpr std::uint8_t LSR_TEMT = 0x40;
// Ten bits last 86'805'555.6 ps, rounded to the nearest picosecond.
constexpr std::uint64_t k8N1Divisor1 = 86'805'556;  // 10 bits at 115200 baud, in ps

// Keeps only THRE and TEMT. The read itself moves the clock, so two calls in a row can give
// different results.
std::uint8_t Lsr(Board& board) { return static_cast<std::uint8_t>(board.IoRead(kBase + 5, 1) & 0x60); }

// Bit 7 of the line control register (DLAB) turns offsets 0 and 1 into the divisor latch, so it
// has to be set before the two divisor writes and cleared after them. Divisor 0x1234 goes out as
// 0x12 to offset 1 and 0x34 to offset 0. Callers pass an lcr with bit 7 clear, or the bytes they
// send next would change the divisor.
void Program(Board& board, std::uint8_t lcr, std::uint16_t divisor) {
  board.IoWrite(kBase + 3, 1, 0x80);
  board.IoWrite(kBase + 1, 1, divisor >> 8);
  board.IoWrite(kBase + 0, 1, divisor & 0xFF);
  board.IoWrite(kBase + 3, 1, lcr);
}

// Every line-status read an ordinary bus cycle, so a test can read the
// status at any instant.
BoardConfig PolledConfig() {
  BoardConfig config = BroughtUpConfig();
  // Without this a status read on a busy line jumps ahead to the next UART event, and the instants
  // just before an event could not be observed.
  config.cost.eventDrivenWaits = false;
  return config;
}

// Advances the clock so that the next port access completes at `at`.
void StandBefore(Board& board, std::uint64_t at) {
  // The target must be at least one port access away, or the unsigned subtraction below would wrap
  // to a huge advance. A failed assertion returns from this helper only; the calling test carries
  // on.
  ASSERT_GE(at, board.NowPicoseconds() + kPortCost);
  board.AddGuestInstructions(at - board.NowPicoseconds() - kPortCost);
}

TEST(Uart, DivisorLatchAndRegistersReadBack) {
  BoardConfig config = BroughtUpConfig();
  // Line control, divisor and FIFO state that the UART starts with, as the three checks after the
  // board is built show.
  config.uarts[kUartComA] = {0x1B, 12, true};
  Board board(config);
  EXPECT_EQ(board.IoRead(kBase + 3, 1), 0x1Bu);
  EXPECT_EQ(board.UartState(kUartComA).divisor, 12);
  EXPECT_EQ(board.IoRead(kBase + 2, 1) & 0xC0, 0xC0u);

  Program(board, 0x03, 0x1234);
  // 0x83 is the same 8N1 format with DLAB set, which exposes the latch for reading; the write of
  // 0x03 afterwards gives offsets 0 and 1 back to data and IER.
  board.IoWrite(kBase + 3, 1, 0x83);
  EXPECT_EQ(board.IoRead(kBase + 0, 1), 0x34u);
  EXPECT_EQ(board.IoRead(kBase + 1, 1), 0x12u);
  board.IoWrite(kBase + 3, 1, 0x03);
  board.IoWrite(kBase + 1, 1, 0xFF);
  EXPECT_EQ(board.IoRead(kBase + 1, 1), 0x0Fu) << "IER keeps bits 3:0";
  EXPECT_EQ(board.IoRead(kBase + 0, 1), 0x00u) << "nothing is ever received";
  EXPECT_EQ(board.IoRead(kBase + 6, 1), 0x30u) << "CTS and DSR: a cable is present";
  board.IoWrite(kBase + 4, 1, 0x03);
  EXPECT_EQ(board.IoRead(kBase + 4, 1), 0x03u);
  EXPECT_EQ(board.UartText(kUartComA), "") << "divisor writes under DLAB are not data";
  const UartRegisters state = board.UartState(kUartComA);
  EXPECT_EQ(state.divisor, 0x1234);
  EXPECT_EQ(state.lineControl, 0x03);
  EXPECT_EQ(state.modemControl, 0x03);
}

struct FrameCase {
  const char* name;
  std::uint8_t lcr;
  std::uint16_t divisor;
  std::uint64_t picoseconds;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class UartFrameTime : public ::testing::TestWithParam<FrameCase> {};

// One byte on an idle line: the holding register empties at once (THRE);
// the transmitter is empty (TEMT) exactly one frame after the write.
TEST_P(UartFrameTime, TemtExactlyOneFrameAfterTheWrite) {
  const FrameCase& c = GetParam();
  Board board(PolledConfig());
  Program(board, c.lcr, c.divisor);
  EXPECT_EQ(board.UartState(kUartComA).characterPicoseconds, c.picoseconds);

  board.IoWrite(kBase, 1, 'U');
  const std::uint64_t written = board.NowPicoseconds();
  // The read completes one picosecond before the frame ends and must not show TEMT yet. The next
  // one lands a whole port access later, so it proves only that TEMT appears at some point; the
  // exact instant is checked on the second board.
  StandBefore(board, written + c.picoseconds - 1);
  EXPECT_EQ(Lsr(board), LSR_THRE);
  EXPECT_EQ(Lsr(board), LSR_THRE | LSR_TEMT) << "one port access later";

  // The first board's clock has already passed the end of its frame, so a new board is needed to
  // read at exactly that moment.
  Board again(PolledConfig());
  Program(again, c.lcr, c.divisor);
  again.IoWrite(kBase, 1, 'U');
  StandBefore(again, again.NowPicoseconds() + c.picoseconds);
  EXPECT_EQ(Lsr(again), LSR_THRE | LSR_TEMT);
  EXPECT_EQ(again.UartBusyPicoseconds(kUartComA), c.picoseconds);
}

// The length is start, data, parity and stop bits together: 0x1E is 1 + 7 + 1 + 2 = 11 bits and
// 0x04 is 1 + 5 + 1.5 = 7.5 bits. The total is rounded once, at the end: divisor 12 gives
// 1'041'666'667 ps, not twelve times the rounded 86'805'556.
INSTANTIATE_TEST_SUITE_P(Table, UartFrameTime,
                         ::testing::Values(FrameCase{"EightNoneOneDivisor1", 0x03, 1, k8N1Divisor1},
                                           FrameCase{"SevenNoneTwoIsAlsoTenBits", 0x06, 1, 86'805'556},
                                           FrameCase{"SevenEvenTwoIsElevenBits", 0x1E, 1, 95'486'111},
                                           FrameCase{"FiveNoneOneAndAHalf", 0x04, 1, 65'104'167},
                                           FrameCase{"EightNoneOneDivisor12", 0x03, 12, 1'041'666'667},
                                           FrameCase{"SixOddOneIsNineBits", 0x09, 1, 78'125'000}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two bytes back to back: the second waits in the FIFO for one frame.
TEST(Uart, SecondByteHoldsThreUntilTheFirstFrameEnds) {
  Board board(PolledConfig());
  Program(board, 0x03, 1);
  board.IoWrite(kBase + 2, 1, 0x01);
  board.IoWrite(kBase, 1, 'a');
  const std::uint64_t start = board.NowPicoseconds();
  // Completes 1 us into the first frame, so 'b' has to wait and both status bits stay clear until
  // 'a' has left the line.
  board.IoWrite(kBase, 1, 'b');
  StandBefore(board, start + k8N1Divisor1 - 1);
  EXPECT_EQ(Lsr(board), 0x00);
  EXPECT_EQ(Lsr(board), LSR_THRE);
  // 'b' starts the moment 'a' ends, with no gap, so the line falls idle exactly two frames after
  // the first write.
  StandBefore(board, start + 2 * k8N1Divisor1);
  EXPECT_EQ(Lsr(board), LSR_THRE | LSR_TEMT);
  EXPECT_EQ(board.UartIdleAtPicoseconds(kUartComA), start + 2 * k8N1Divisor1);
  EXPECT_EQ(board.UartText(kUartComA), "ab");
}

// A poll of LSR while bytes are on the line ends at the UART's next event,
// as the first poll at or after it would see; an idle UART's LSR read is an
// ordinary port access.
TEST(Uart, BusyLineStatusReadCompletesAtTheNextEvent) {
  // Uses the default event-driven waits, unlike the timing tests above, so no StandBefore is
  // needed: the status reads themselves carry the clock to the end of each frame.
  Board board(BroughtUpConfig());
  Program(board, 0x03, 1);
  board.IoWrite(kBase + 2, 1, 0x01);
  board.IoWrite(kBase, 1, 'a');
  const std::uint64_t start = board.NowPicoseconds();
  board.IoWrite(kBase, 1, 'b');
  EXPECT_EQ(Lsr(board), LSR_THRE) << "'b' has moved into the shift register";
  EXPECT_EQ(board.NowPicoseconds(), start + k8N1Divisor1);
  EXPECT_EQ(Lsr(board), LSR_THRE | LSR_TEMT);
  EXPECT_EQ(board.NowPicoseconds(), start + 2 * k8N1Divisor1);
  // Nothing is left to wait for, so from here a status read costs one kPortCost again.
  const std::uint64_t idle = board.NowPicoseconds();
  EXPECT_EQ(Lsr(board), LSR_THRE | LSR_TEMT);
  EXPECT_EQ(board.NowPicoseconds(), idle + kPortCost);
  EXPECT_EQ(board.UartText(kUartComA), "ab");
  EXPECT_EQ(board.UartBusyPicoseconds(kUartComA), 2 * k8N1Divisor1);
}

// Past the event the read costs its port access as usual.
TEST(Uart, LineStatusReadAfterTheEventIsNotMoved) {
  Board board(BroughtUpConfig());
  Program(board, 0x03, 1);
  board.IoWrite(kBase, 1, 'a');
  const std::uint64_t written = board.NowPicoseconds();
  // Five picoseconds past the end of the frame, far less than a port access. The check below shows
  // that the read is neither pulled back to the event nor delayed beyond its usual cost.
  StandBefore(board, written + k8N1Divisor1 + 5);
  EXPECT_EQ(Lsr(board), LSR_THRE | LSR_TEMT);
  EXPECT_EQ(board.NowPicoseconds(), written + k8N1Divisor1 + 5);
}

struct DepthCase {
  const char* name;
  std::uint8_t fcr;
  unsigned accepted;  // the shift register plus the FIFO (or holding register)
};

void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

class UartFifoDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(UartFifoDepth, WritesBeyondTheFifoAreDroppedAsOverruns) {
  Board board(BroughtUpConfig());
  Program(board, 0x03, 1);
  board.IoWrite(kBase + 2, 1, GetParam().fcr);
  // Three writes more than fit. The longest run is 65 + 3 = 68 writes at 1 us each, which ends
  // before the first 86.8 us frame does, so no byte leaves in the meantime to make room. A slower
  // port access or a faster baud rate would upset the counts.
  const unsigned written = GetParam().accepted + 3;
  for (unsigned i = 0; i < written; ++i) {
    board.IoWrite(kBase, 1, 'A' + (i % 26));
  }
  EXPECT_EQ(board.UartText(kUartComA).size(), GetParam().accepted);
  EXPECT_EQ(board.UartOverruns(kUartComA), 3u);
}

// One byte is always in the shift register, so the totals are 1 + 1, 1 + 16 and 1 + 64. FCR bit 0
// turns the FIFO on and bit 5 selects the 64-byte depth.
INSTANTIATE_TEST_SUITE_P(Table, UartFifoDepth,
                         ::testing::Values(DepthCase{"NoFifo", 0x00, 2}, DepthCase{"Fifo16", 0x01, 17},
                                           DepthCase{"Fifo64", 0x21, 65}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FifoStateCase {
  const char* name;
  std::uint8_t fcr;
  std::uint8_t iir;
};

void PrintTo(const FifoStateCase& c, std::ostream* os) { *os << c.name; }

class UartFifoState : public ::testing::TestWithParam<FifoStateCase> {};

TEST_P(UartFifoState, IirReportsTheFifoState) {
  Board board(BroughtUpConfig());
  board.IoWrite(kBase + 2, 1, GetParam().fcr);
  EXPECT_EQ(board.IoRead(kBase + 2, 1), GetParam().iir);
}

// In the value read back, bit 0 set means no interrupt is pending, bits 7:6 report an enabled FIFO
// and bit 5 the 64-byte one. The clear bits of 0x07 leave no trace, and bit 5 without bit 0 has no
// effect.
INSTANTIATE_TEST_SUITE_P(Table, UartFifoState,
                         ::testing::Values(FifoStateCase{"Off", 0x00, 0x01}, FifoStateCase{"On", 0x01, 0xC1},
                                           FifoStateCase{"OnAndCleared", 0x07, 0xC1}, FifoStateCase{"On64", 0x21, 0xE1},
                                           FifoStateCase{"Bit5AloneIsOff", 0x20, 0x01}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Uart, FifoStateStartsFromTheConfig) {
  BoardConfig config = BroughtUpConfig();
  // Set for one UART only, so the read at 0x3FA also shows that the setting does not spill over to
  // the other.
  config.uarts[kUartComB].fifoEnabled = true;
  Board board(config);
  EXPECT_EQ(board.IoRead(0x3FA, 1), 0x01u);
  EXPECT_EQ(board.IoRead(0x2FA, 1), 0xC1u);
}

// Clearing the transmit FIFO drops what waits; the frame on the line ends.
TEST(Uart, ClearingTheTransmitFifoDropsWaitingBytes) {
  Board board(PolledConfig());
  Program(board, 0x03, 1);
  board.IoWrite(kBase + 2, 1, 0x01);
  for (const char c : std::string("abc")) {
    board.IoWrite(kBase, 1, static_cast<std::uint8_t>(c));
  }
  // Taken before the clear but after 'a' began its frame. The idle time must therefore come less
  // than one frame after this point, which would fail if the clear restarted the frame or left a
  // byte queued.
  const std::uint64_t cleared = board.NowPicoseconds();
  // Bit 2 clears the transmit FIFO, and bit 0 has to stay set so that the FIFO remains on. 'b' and
  // 'c' are still waiting, as only a few microseconds of the first frame have passed.
  board.IoWrite(kBase + 2, 1, 0x07);
  EXPECT_EQ(board.UartText(kUartComA), "a");
  ASSERT_EQ(board.UartFrames(kUartComA).size(), 1u) << "the dropped bytes never reach the line";
  EXPECT_EQ(board.UartFrames(kUartComA)[0].value, 'a');
  EXPECT_EQ(board.UartBusyPicoseconds(kUartComA), k8N1Divisor1);
  EXPECT_EQ(Lsr(board), LSR_THRE);
  EXPECT_LT(board.UartIdleAtPicoseconds(kUartComA), cleared + k8N1Divisor1);
}

TEST(Uart, TurningTheFifoOffAlsoEmptiesIt) {
  Board board(BroughtUpConfig());
  Program(board, 0x03, 1);
  board.IoWrite(kBase + 2, 1, 0x01);
  board.IoWrite(kBase, 1, 'a');
  board.IoWrite(kBase, 1, 'b');
  // Writes no clear bit: the change of bit 0 from 1 to 0 is what discards 'b', while 'a' is
  // already in the shift register and survives.
  board.IoWrite(kBase + 2, 1, 0x00);
  EXPECT_EQ(board.UartText(kUartComA), "a");
}

// Each byte's frame starts when the line is free, with the settings in
// force when it was written: a divisor change applies to later bytes only.
TEST(Uart, FramesRecordStartAndSettingsOfEachByte) {
  Board board(BroughtUpConfig());
  Program(board, 0x03, 1);
  board.IoWrite(kBase + 2, 1, 0x01);
  board.IoWrite(kBase, 1, 'a');
  const std::uint64_t first = board.NowPicoseconds();
  board.IoWrite(kBase, 1, 'b');
  // Runs while 'a' is on the line and 'b' waits. 'b' keeps divisor 1, so 'c' starts two short
  // frames after 'a' even though its own frame is sent with divisor 2 and even parity.
  Program(board, 0x1B, 2);
  board.IoWrite(kBase, 1, 'c');
  const std::vector<UartFrame> expected = {
      {'a', first, 0x03, 1},
      {'b', first + k8N1Divisor1, 0x03, 1},
      {'c', first + 2 * k8N1Divisor1, 0x1B, 2},
  };
  EXPECT_EQ(board.UartFrames(kUartComA), expected);
}

// Line levels of one frame: start bit low, data least significant bit
// first, parity as LCR bits 5:3 select, stop bits high.
struct LevelCase {
  const char* name;
  std::uint8_t lineControl;
  std::uint8_t value;
  std::string bits;  // one character per bit after the start bit: data, parity, stop
};

class UartFrameLevels : public ::testing::TestWithParam<LevelCase> {};

TEST_P(UartFrameLevels, BitsFollowTheFrameFormat) {
  const LevelCase& c = GetParam();
  // A static call that needs no board. The frame has start time 0 and divisor 1, so the offsets
  // below are relative to the start bit and count in bits of 115200 baud.
  const auto levels = Uart16550::FrameLevels(UartFrame{c.value, 0, c.lineControl, 1});
  std::string bits;
  ASSERT_FALSE(levels.empty());
  EXPECT_FALSE(levels[0].high) << "start bit";
  EXPECT_EQ(levels[0].offset, 0u);
  for (size_t i = 1; i < levels.size(); ++i) {
    bits.push_back(levels[i].high ? '1' : '0');
    // The constant is one bit time in femtoseconds; adding 500 before dividing by 1000 rounds to
    // the nearest picosecond. Bit 1 starts at 8'680'556. Multiplying before rounding keeps the
    // error from growing along the frame.
    EXPECT_EQ(levels[i].offset, (i * 8'680'555'556ull + 500) / 1000) << "bit " << i << " at 115200 baud";
  }
  EXPECT_EQ(bits, c.bits);
}

// Value 0x41 has two ones, so even parity adds 0; 0x43 has three, so odd parity adds 0 as well.
// Mark and space parity are fixed at 1 and 0, and the data of those rows is chosen to be the
// opposite. The long stop bit of the five-bit format appears as a single level, so its length does
// not show here.
INSTANTIATE_TEST_SUITE_P(Formats, UartFrameLevels,
                         ::testing::Values(LevelCase{"EightNoneOne", 0x03, 0x41, "100000101"},
                                           LevelCase{"SevenEven", 0x1A, 0x41,
                                                     "1000001"
                                                     "0"
                                                     "1"},
                                           LevelCase{"SevenOdd", 0x0A, 0x43,
                                                     "1100001"
                                                     "0"
                                                     "1"},
                                           LevelCase{"EightMark", 0x2B, 0x00,
                                                     "00000000"
                                                     "1"
                                                     "1"},
                                           LevelCase{"EightSpace", 0x3B, 0xFF,
                                                     "11111111"
                                                     "0"
                                                     "1"},
                                           LevelCase{"FiveTwoStopFlag", 0x04, 0x15,
                                                     "10101"
                                                     "1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// MSR bits 7:4 follow the scenario's cable (or, in loopback, MCR); bits
// 3:0 report a change once, at the first read after it.
TEST(Uart, ModemStatusFollowsTheCableAndReportsEachChangeOnce) {
  BoardConfig config = BroughtUpConfig();
  UartConfig& uart = config.uarts[kUartComA];
  uart.clearToSend = false;
  uart.dataSetReady = false;
  // Time in picoseconds, then the new CTS and DSR levels: DSR rises at 100 us and CTS joins it at
  // 200 us.
  uart.modemChanges = {{100'000'000, false, true}, {200'000'000, true, true}};
  Board board(config);
  // Reading has a side effect, as it clears the delta bits, so an added or removed call changes
  // what the next check sees.
  auto msr = [&] { return board.IoRead(kBase + 6, 1); };

  EXPECT_EQ(msr(), 0x00u) << "no cable, and nothing changed since reset";
  // Makes the read complete at the very instant of the change, which has to be visible already.
  StandBefore(board, 100'000'000);
  EXPECT_EQ(msr(), 0x22u) << "DSR up, and its delta bit";
  EXPECT_EQ(msr(), 0x20u) << "the read cleared the delta";
  StandBefore(board, 200'000'000);
  EXPECT_EQ(msr(), 0x31u) << "CTS up, and its delta bit";
  EXPECT_EQ(board.IoRead(0x2F8 + 6, 1), 0x30u) << "the other UART's cable is its own";

  // Loopback feeds DTR (bit 0) to DSR and RTS (bit 1) to CTS. DSR was high and stays high, so it
  // has no delta; CTS falls and reports one, giving 0x20 + 0x01. Leaving loopback raises CTS
  // again: 0x30 + 0x01.
  board.IoWrite(kBase + 4, 1, 0x11);  // loopback, DTR on, RTS off
  EXPECT_EQ(msr(), 0x21u) << "DSR from DTR, CTS from RTS (dropped: its delta)";
  board.IoWrite(kBase + 4, 1, 0x00);
  EXPECT_EQ(msr(), 0x31u) << "out of loopback the cable's levels again";
}

TEST(Uart, TextAndLineTimeOfEachUartAreSeparate) {
  Board board(BroughtUpConfig());
  // Written out in ports because Program works on kBase only. DLAB is set first and cleared by the
  // fourth write, before any data goes to offset 0.
  for (const std::uint16_t base : {0x3F8, 0x2F8}) {
    board.IoWrite(base + 3, 1, 0x80);
    board.IoWrite(base + 0, 1, 0x01);
    board.IoWrite(base + 1, 1, 0x00);
    board.IoWrite(base + 3, 1, 0x03);
    board.IoWrite(base + 2, 1, 0x01);
  }
  for (const char c : std::string("Hi\r\n")) {
    board.IoWrite(0x3F8, 1, static_cast<std::uint8_t>(c));
  }
  board.IoWrite(0x2F8, 1, '!');
  EXPECT_EQ(board.UartText(kUartComA), "Hi\r\n");
  EXPECT_EQ(board.UartText(kUartComB), "!");
  // Only about 15 us have passed by now, yet all four frames are counted: the figure covers the
  // line time of accepted bytes, including those still queued.
  EXPECT_EQ(board.UartBusyPicoseconds(kUartComA), 4 * k8N1Divisor1);
  EXPECT_EQ(board.UartBusyPicoseconds(kUartComB), k8N1Divisor1);
  EXPECT_EQ(board.UartText(kUartPci), "") << "no PCI 16550 on this board";
  EXPECT_EQ(board.UartCount(), 2u);
}

}  // namespace
}  // namespace qv::emu::test
