// The whole driver, host-linked with its real libraries: the image entry on
// a fake firmware holding the board's table file, and a modelled board with
// the LPC decode, the Super I/O, both UARTs and CMOS. What the UARTs receive
// is the driver's serial output as a person on either console would see it.
#include "Tests/Quorvalin/EndToEndFixture.h"

#include <gmock/gmock.h>

namespace qv::test {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

const char kInstallReport[] = "ASSERT \\[Quorvalin\\] Quorvalin\\.cpp\\([0-9]+\\): !EFI_ERROR \\(Status\\)\r\n";

TEST_F(EndToEndTest, InfoLevelFromCmosShowsEachTableReadOnBothUarts) {
  // 0x80000042 combines DEBUG_ERROR (0x80000000), DEBUG_INFO (0x40) and DEBUG_WARN (0x02). The
  // info bit is what lets the reading message through.
  board_.SetCmosPrintLevel(0x80000042);
  AddTableFile();

  EXPECT_EQ(RunImage(), EFI_SUCCESS);

  EXPECT_EQ(ConsoleText(), kReading + kReading + kReading);
  ASSERT_EQ(firmware_.InstalledTables().size(), 3u);
  for (const InstalledTable& table : firmware_.InstalledTables()) {
    EXPECT_TRUE(table.checksumValid);
  }
  EXPECT_THAT(Signals(), IsEmpty());
  EXPECT_EQ(gBreakpoints, 0);

  // The level stays readable through the protocol left on the image handle.
  ASSERT_NE(DebugMask(), nullptr);
  UINTN mask = 0;
  EXPECT_EQ(DebugMask()->GetDebugMask(DebugMask(), &mask), EFI_SUCCESS);
  EXPECT_EQ(mask, 0x80000042u);
}

TEST_F(EndToEndTest, BoardIsBroughtUpAndBothUartsProgrammed) {
  AddTableFile();

  EXPECT_EQ(RunImage(), EFI_SUCCESS);

  // Masking off the low eight bits leaves the base address of the window, without the flag bits a
  // BAR keeps at its bottom.
  const std::uint64_t window = *board_.Config().registerWindowBar & 0xFFFFFF00u;
  EXPECT_EQ(ConfigDword(0x8000F880), 0x340B1010u);
  EXPECT_EQ(board_.Board().MmioRead(window + 0xEF2770, 4), 0x1010u);
  EXPECT_EQ(board_.Board().MmioRead(window + 0xEF2774, 4), 0x000Bu);
  struct Device {
    std::uint8_t number;
    std::uint16_t base;
    std::uint8_t interrupt;
  };
  for (const Device& device : {Device{3, 0x3F8, 4}, Device{2, 0x2F8, 3}}) {
    SCOPED_TRACE(device.number);
    EXPECT_EQ(SuperIoRegister(device.number, 0x30), 0x01);
    // The base address is split over two registers, high byte first: 0x03 and 0xF8 give 0x3F8.
    EXPECT_EQ(SuperIoRegister(device.number, 0x60) << 8 | SuperIoRegister(device.number, 0x61), device.base);
    EXPECT_EQ(SuperIoRegister(device.number, 0x70), device.interrupt);
  }
  for (unsigned uart : {qv::emu::kUartComA, qv::emu::kUartComB}) {
    SCOPED_TRACE(uart == qv::emu::kUartComA ? "0x3F8" : "0x2F8");
    const qv::emu::UartRegisters state = board_.Board().UartState(uart);
    // 0x03 means eight data bits, no parity and one stop bit. It also shows that bit 7, the
    // divisor latch access bit, was cleared again after the divisor was set.
    EXPECT_EQ(state.lineControl, 0x03);
    EXPECT_EQ(state.divisor, 1);
    EXPECT_TRUE(state.fifoEnabled);
  }
}

TEST_F(EndToEndTest, LevelZeroKeepsBothUartsSilent) {
  AddTableFile();

  EXPECT_EQ(RunImage(), EFI_SUCCESS);

  EXPECT_EQ(firmware_.InstalledTables().size(), 3u);
  EXPECT_EQ(ConsoleText(), "");
  EXPECT_THAT(Signals(), IsEmpty());
}

TEST_F(EndToEndTest, LevelZeroStillShowsTheAssertionReport) {
  AddTableFile();
  firmware_.FailCall("InstallAcpiTable", 1, EFI_OUT_OF_RESOURCES);

  EXPECT_EQ(RunImage(), EFI_SUCCESS);

  EXPECT_THAT(ConsoleText(), MatchesRegex(kInstallReport));
  // The assertion sends one byte to this port besides its text. A single signal also shows that
  // the loop ended at the first failed install, although three tables were there.
  EXPECT_THAT(Signals(), ElementsAre(AllOf(Field(&qv::emu::Signal::port, 0xCB0), Field(&qv::emu::Signal::width, 1),
                                           Field(&qv::emu::Signal::value, 0xD2))));
  EXPECT_EQ(gBreakpoints, 1);
  EXPECT_THAT(firmware_.InstalledTables(), IsEmpty());
}

TEST_F(EndToEndTest, ErrorLevelShowsTheStatusLineBeforeTheReport) {
  board_.SetCmosPrintLevel(DEBUG_ERROR);
  AddTableFile();
  // The second install fails, so one table is in place. Its reading messages do not appear,
  // because DEBUG_ERROR lacks the info bit.
  firmware_.FailCall("InstallAcpiTable", 2, EFI_OUT_OF_RESOURCES);

  EXPECT_EQ(RunImage(), EFI_SUCCESS);

  const std::string statusLine = "\r\nASSERT_EFI_ERROR (Status = Out of Resources)\r\n";
  const std::string text = ConsoleText();
  // This has to be fatal: with a text shorter than the status line, the substr below would throw.
  ASSERT_EQ(text.substr(0, statusLine.size()), statusLine);
  EXPECT_THAT(text.substr(statusLine.size()), MatchesRegex(kInstallReport));
  EXPECT_EQ(firmware_.InstalledTables().size(), 1u);
  EXPECT_EQ(gBreakpoints, 1);
}

// No table file is added, so the installer returns an error and the entry point passes a failure
// on. An error message is not an assertion, hence no signal is expected.
TEST_F(EndToEndTest, InstallerErrorIsPrintedAndTearsDownTheDebugMask) {
  board_.SetCmosPrintLevel(0x80000042);

  const EFI_STATUS status = RunImage();

  EXPECT_TRUE(EFI_ERROR(status));
  EXPECT_EQ(ConsoleText(), "Error in locating USB port XHCI protocol");
  EXPECT_EQ(DebugMask(), nullptr);
  EXPECT_THAT(Signals(), IsEmpty());
}

}  // namespace
}  // namespace qv::test
