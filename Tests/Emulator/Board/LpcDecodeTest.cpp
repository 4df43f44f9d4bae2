// LPC decode gating: the Super I/O and its UARTs answer only for the ports
// that the LPC bridge's decode registers (0:31.0 0x80/0x82) forward.
#include <gtest/gtest.h>

#include <ostream>

#include "Tests/Emulator/Board/BoardTestSupport.h"

namespace qv::emu::test {
namespace {

// Scratch register round trip: a UART answers at base when it does.
bool UartAnswers(Board& board, std::uint16_t base) {
  // A port nobody decodes reads 0xFF, which differs from 0x5A, so a silent UART gives false.
  board.IoWrite(static_cast<std::uint16_t>(base + 7), 1, 0x5A);
  return board.IoRead(static_cast<std::uint16_t>(base + 7), 1) == 0x5A;
}

TEST(LpcDecode, UartsAndSuperIoSilentUntilBridgeDecodeWritten) {
  // Both UARTs are already active at their bases, so the closed LPC decoding is what keeps them
  // silent in the first half.
  BoardConfig config = TestConfig();
  config.superIoUarts[kUartComA] = {0x01, 0x3F8, 4};
  config.superIoUarts[kUartComB] = {0x01, 0x2F8, 3};
  Board board(config);

  EXPECT_EQ(board.IoRead(0x3FB, 1), 0xFFu);
  EXPECT_FALSE(UartAnswers(board, 0x3F8));
  EXPECT_FALSE(UartAnswers(board, 0x2F8));
  EXPECT_EQ(SuperIoRead(board, 0x07), 0xFF);
  EXPECT_EQ(board.IoRead(0x3F8, 2), 0xFFFFu);
  const std::uint64_t undecoded = board.UndecodedIoCount();
  // The accesses above make 1 + 2 + 2 + 2 + 1 = 8 port accesses; the test asks for at least seven
  // undecoded ones.
  EXPECT_GE(undecoded, 7u);

  EnableLpcDecode(board);
  EXPECT_TRUE(UartAnswers(board, 0x3F8));
  EXPECT_TRUE(UartAnswers(board, 0x2F8));
  SuperIoWrite(board, 0x07, 0x03);
  EXPECT_EQ(SuperIoRead(board, 0x07), 0x03);
  // An unchanged count shows that each access since the snapshot was decoded, including the
  // configuration write that opened decoding.
  EXPECT_EQ(board.UndecodedIoCount(), undecoded);
}

TEST(LpcDecode, DecodingLeftOnByEarlierFirmwareAnswersAtOnce) {
  // The decode registers start at their opened values here, so the UARTs must answer without a
  // configuration write first.
  Board board(BroughtUpConfig());
  EXPECT_TRUE(UartAnswers(board, 0x3F8));
  EXPECT_TRUE(UartAnswers(board, 0x2F8));
  EXPECT_EQ(board.UndecodedIoCount(), 0u);
}

TEST(LpcDecode, WindowCopiesDoNotOpenDecoding) {
  BoardConfig config = TestConfig();
  config.superIoUarts[kUartComA] = {0x01, 0x3F8, 4};
  Board board(config);
  const std::uint64_t window = 0xFD000000;
  // These are the decode values the driver uses, but written to the register window's copies.
  // Forwarding follows the bridge's own registers at 0:31.0, so the UART must stay silent.
  board.MmioWrite(window + 0xEF2770, 4, 0x1010);
  board.MmioWrite(window + 0xEF2774, 4, 0x340B);
  EXPECT_FALSE(UartAnswers(board, 0x3F8));
}

// `ranges` and `enables` are the words at 0x80 and 0x82 of the bridge. In the table below, bits
// 2:0 of `ranges` pick the ComA range and bits 6:4 the ComB range, while bits 0 and 1 of `enables`
// switch them on.
struct DecodeCase {
  const char* name;
  std::uint16_t ranges;
  std::uint16_t enables;
  std::uint16_t uartBase;  // where the Super I/O places UART 0
  bool answers;
};

// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class LpcDecodeRanges : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(LpcDecodeRanges, UartAnswersOnlyInsideAnEnabledRange) {
  const DecodeCase& c = GetParam();
  BoardConfig config = TestConfig();
  config.lpcDecodeRanges = c.ranges;
  config.lpcDecodeEnables = c.enables;
  // The same UART is used for both ranges. Forwarding goes by port address, so the ComB range
  // alone can make this UART answer when it covers the base.
  config.superIoUarts[kUartComA] = {0x01, c.uartBase, 4};
  Board board(config);
  EXPECT_EQ(UartAnswers(board, c.uartBase), c.answers);
}

// Worked case: 0x1010 has 0 in bits 2:0, which forwards 0x3F8, and 1 in bits 6:4, which forwards
// 0x2F8. 0x340B has bits 0 and 1 set, so both driver cases answer. With ranges 0x0000 and a UART
// at 0x3E8, the forwarded 0x3F8 block misses it.
INSTANTIATE_TEST_SUITE_P(Table, LpcDecodeRanges,
                         ::testing::Values(DecodeCase{"ComA3F8", 0x0000, 0x0001, 0x3F8, true},
                                           DecodeCase{"ComA2F8", 0x0001, 0x0001, 0x2F8, true},
                                           DecodeCase{"ComA220", 0x0002, 0x0001, 0x220, true},
                                           DecodeCase{"ComA228", 0x0003, 0x0001, 0x228, true},
                                           DecodeCase{"ComA238", 0x0004, 0x0001, 0x238, true},
                                           DecodeCase{"ComA2E8", 0x0005, 0x0001, 0x2E8, true},
                                           DecodeCase{"ComA338", 0x0006, 0x0001, 0x338, true},
                                           DecodeCase{"ComA3E8", 0x0007, 0x0001, 0x3E8, true},
                                           DecodeCase{"ComARangeWithoutItsEnable", 0x0010, 0x0002, 0x3F8, false},
                                           DecodeCase{"ComBRangeCoversBase", 0x0070, 0x0002, 0x3E8, true},
                                           DecodeCase{"ComBRangeWithComAEnableOnly", 0x0070, 0x0001, 0x3E8, false},
                                           DecodeCase{"SuperIoBaseOutsideForwardedRange", 0x0000, 0x0001, 0x3E8, false},
                                           DecodeCase{"DriverValuesForwardComA", 0x1010, 0x340B, 0x3F8, true},
                                           DecodeCase{"DriverValuesForwardComB", 0x1010, 0x340B, 0x2F8, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LpcDecode, SuperIoConfigPortNeedsEnableBit13) {
  struct Case {
    std::uint16_t enables;
    bool answers;
  };
  // 0x2000 is bit 13 alone and 0x1000 is bit 12 alone, so the pair shows that bit 12 does not open
  // 0x4E.
  for (const Case c : {Case{0x2000, true}, Case{0x1000, false}, Case{0x0000, false}}) {
    BoardConfig config = TestConfig();
    config.lpcDecodeEnables = c.enables;
    Board board(config);
    SuperIoWrite(board, 0x07, 0x02);
    // A silent port reads 0xFF, so the comparison with 0x02 is false exactly when the write and
    // read back did not get through.
    EXPECT_EQ(SuperIoRead(board, 0x07) == 0x02, c.answers) << "enables " << std::hex << c.enables;
    // 0x2E is forwarded with bit 12, but the Super I/O is strapped to 0x4E.
    board.IoWrite(0x2E, 1, 0x07);
    EXPECT_EQ(board.IoRead(0x2F, 1), 0xFFu);
  }
}

// The bring-up of the driver, access for access, then the console's
// programming of 0x3F8: afterwards both UARTs sit where the driver expects.
TEST(LpcDecode, DriverBringUpSequenceMakesBothUartsAnswer) {
  BoardConfig config = TestConfig();
  config.registerWindowBar = 0xFD000004;
  // All ones make both halves of the later read-modify-write visible: the cleared field bits and
  // the preserved rest.
  config.registerWindowDecodeRangesCopy = 0xFFFFFFFF;
  Board board(config);

  // 0x8000F910 is the enable bit, device 31 (0xF800), function 1 (0x100) and register 0x10, the
  // window's base address. Masking the low byte of 0xFD000004 leaves 0xFD000000.
  board.IoWrite(0xCF8, 4, 0x8000F910);
  const std::uint64_t window = board.IoRead(0xCFC, 4) & 0xFFFFFF00;
  ASSERT_EQ(window, 0xFD000000u);
  const std::uint64_t ranges = board.MmioRead(window + 0xEF2770, 4);
  board.MmioWrite(window + 0xEF2770, 4, (ranges & ~0x1377ull) | 0x1010);
  const std::uint64_t enables = board.MmioRead(window + 0xEF2774, 4);
  board.MmioWrite(window + 0xEF2774, 4, (enables & ~0x000Full) | 0x000B);
  board.IoWrite(0xCF8, 4, 0x8000F880);
  // This write opens decoding: the low word 0x1010 goes to the ranges at 0x80 and the high word
  // 0x340B to the enables at 0x82. It must precede the Super I/O accesses, which would otherwise
  // go undecoded.
  board.IoWrite(0xCFC, 4, 0x340B1010);

  SuperIoWrite(board, 0x07, 0x03);
  board.IoWrite(0x4E, 1, 0x30);
  // Logical device 3 starts inactive, so the UART that answers later owes it to the table below.
  EXPECT_EQ(board.IoRead(0x4F, 1), 0x00u);
  // Register 0x07 selects the logical device that the following pairs act on, so it leads each
  // group. 0x60 and 0x61 take the high and low byte of the base, and activation through 0x30 comes
  // last, once the base is set.
  const std::uint8_t table[][2] = {{0x07, 0x03}, {0x60, 0x03}, {0x61, 0xF8}, {0x70, 0x04}, {0x30, 0x01},
                                   {0x07, 0x02}, {0x60, 0x02}, {0x61, 0xF8}, {0x70, 0x03}, {0x30, 0x01}};
  for (const auto& pair : table) {
    SuperIoWrite(board, pair[0], pair[1]);
  }

  // 0xFFFFFFFF & ~0x1377 is 0xFFFFEC88, and | 0x1010 makes it 0xFFFFFC98.
  EXPECT_EQ(board.MmioRead(window + 0xEF2770, 4), 0xFFFFFC98u);
  EXPECT_EQ(board.MmioRead(window + 0xEF2774, 4), 0x0000000Bu);
  for (const std::uint16_t base : {0x3F8, 0x2F8}) {
    // Bit 7 of the line control register turns base + 0 and base + 1 into the divisor, set to
    // 0x0001 here. Writing 0x03 clears that bit again; without it the letter would change the
    // divisor instead of being sent.
    board.IoWrite(base + 3, 1, 0x80);
    board.IoWrite(base + 1, 1, 0x00);
    board.IoWrite(base + 0, 1, 0x01);
    board.IoWrite(base + 3, 1, 0x03);
    board.IoWrite(base + 2, 1, 0x01);
    board.IoWrite(base + 0, 1, base == 0x3F8 ? 'A' : 'B');
  }
  EXPECT_EQ(board.UartText(kUartComA), "A");
  EXPECT_EQ(board.UartText(kUartComB), "B");
  EXPECT_EQ(board.UartState(kUartComA).divisor, 1);
  EXPECT_EQ(board.UndecodedIoCount(), 0u);
}

}  // namespace
}  // namespace qv::emu::test
