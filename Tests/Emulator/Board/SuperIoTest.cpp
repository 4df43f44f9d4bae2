// The Super I/O: logical-device registers behind 0x4E/0x4F, and a UART
// answering only at an active device's base.
#include <gtest/gtest.h>

#include <ostream>

#include "Tests/Emulator/Board/BoardTestSupport.h"

namespace qv::emu::test {
namespace {

// Drives the Super I/O through its index and data ports on a board whose LPC decoding is already
// on, then looks at which UART captured the text. Register 0x07 selects a logical device, and 0x30
// (activate), 0x60/0x61 (base) and 0x70 (interrupt) then refer to that device until another is
// selected. Device 3 is the UART read as kUartComA and device 2 the one read as kUartComB,
// whatever base they are given.
BoardConfig DecodingOn() {
  BoardConfig config = TestConfig();
  config.lpcDecodeRanges = BoardConfig::kLpcDecodeRangesOn;
  config.lpcDecodeEnables = BoardConfig::kLpcDecodeEnablesOn;
  return config;
}

struct ActivationCase {
  const char* name;
  std::uint8_t activate;
  bool answers;
};

void PrintTo(const ActivationCase& c, std::ostream* os) { *os << c.name; }

class SuperIoActivation : public ::testing::TestWithParam<ActivationCase> {};

TEST_P(SuperIoActivation, OnlyExactlyOneActivates) {
  Board board(DecodingOn());
  PlaceSuperIoUart(board, 3, 0x3F8, GetParam().activate);
  board.IoWrite(0x3F8, 1, 'x');
  EXPECT_EQ(board.UartText(kUartComA), GetParam().answers ? "x" : "");
  // The register keeps the written value unmasked, even one that does not activate the device.
  EXPECT_EQ(SuperIoRead(board, 0x30), GetParam().activate);
}

// The whole byte must equal 1. 0x81, 0x03 and 0xFF all have bit 0 set and still leave the UART
// silent.
INSTANTIATE_TEST_SUITE_P(Table, SuperIoActivation,
                         ::testing::Values(ActivationCase{"One", 0x01, true}, ActivationCase{"Zero", 0x00, false},
                                           ActivationCase{"HighBitToo", 0x81, false},
                                           ActivationCase{"BitOneToo", 0x03, false},
                                           ActivationCase{"AllOnes", 0xFF, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SuperIo, LogicalDevicesKeepTheirOwnRegisters) {
  Board board(DecodingOn());
  PlaceSuperIoUart(board, 3, 0x3F8, 0x01);
  // Relies on PlaceSuperIoUart leaving device 3 selected; the interrupt would otherwise go to
  // another device.
  SuperIoWrite(board, 0x70, 0x04);
  PlaceSuperIoUart(board, 2, 0x2F8, 0x00);
  SuperIoWrite(board, 0x70, 0x03);

  EXPECT_EQ(SuperIoRead(board, 0x07), 0x02);
  SuperIoWrite(board, 0x07, 0x03);
  EXPECT_EQ(SuperIoRead(board, 0x60), 0x03);
  EXPECT_EQ(SuperIoRead(board, 0x61), 0xF8);
  EXPECT_EQ(SuperIoRead(board, 0x70), 0x04);
  EXPECT_EQ(SuperIoRead(board, 0x30), 0x01);
  SuperIoWrite(board, 0x07, 0x02);
  // Both bases end in 0xF8, so this low byte cannot tell the devices apart; the interrupt and
  // activate values that follow can.
  EXPECT_EQ(SuperIoRead(board, 0x61), 0xF8);
  EXPECT_EQ(SuperIoRead(board, 0x70), 0x03);
  EXPECT_EQ(SuperIoRead(board, 0x30), 0x00);
  board.IoWrite(0x4E, 1, 0x61);
  EXPECT_EQ(board.IoRead(0x4E, 1), 0x61u) << "the index register reads back";
}

TEST(SuperIo, InitialPlacementComesFromTheConfig) {
  BoardConfig config = DecodingOn();
  // The fields are activate, base and interrupt. 0x81 is stored as given but does not activate, so
  // 'a' below is lost while 'b' arrives.
  config.superIoUarts[kUartComA] = {0x81, 0x3F8, 4};
  config.superIoUarts[kUartComB] = {0x01, 0x2F8, 3};
  Board board(config);
  SuperIoWrite(board, 0x07, 0x03);
  EXPECT_EQ(SuperIoRead(board, 0x30), 0x81);
  EXPECT_EQ(SuperIoRead(board, 0x60), 0x03);
  EXPECT_EQ(SuperIoRead(board, 0x70), 0x04);
  SuperIoWrite(board, 0x07, 0x02);
  EXPECT_EQ(SuperIoRead(board, 0x30), 0x01);
  EXPECT_EQ(SuperIoRead(board, 0x61), 0xF8);

  board.IoWrite(0x3F8, 1, 'a');
  board.IoWrite(0x2F8, 1, 'b');
  EXPECT_EQ(board.UartText(kUartComA), "");
  EXPECT_EQ(board.UartText(kUartComB), "b");
}

// A UART is a logical device, not a port: moved, it answers at its new base.
TEST(SuperIo, UartFollowsItsLogicalDeviceBase) {
  Board board(DecodingOn());
  PlaceSuperIoUart(board, 3, 0x2F8, 0x01);
  board.IoWrite(0x2F8, 1, 'm');
  board.IoWrite(0x3F8, 1, 'n');
  EXPECT_EQ(board.UartText(kUartComA), "m");
  EXPECT_EQ(board.UartText(kUartComB), "");
  // 0x3FF would be the scratch register at the old base. Nothing claims it after the move, so it
  // reads as all ones.
  EXPECT_EQ(board.IoRead(0x3FF, 1), 0xFFu);
}

}  // namespace
}  // namespace qv::emu::test
