// The whole driver built with the PCI-serial variant's device list (root
// port 0:28.0, UART 1:0.0, base 0xE000) on the board model with that
// topology, host-linked, so the default build runs what the variant image
// does: the lookup's order on real bridges and power management, and the
// status start-up reports when the lookup finds no base.
#include "Tests/Quorvalin/EndToEndFixture.h"

#include <BuildSettings.h>

#include <gmock/gmock.h>

static_assert(PcdSerialPciDeviceInfo[0] == 0x1C && PcdSerialRegisterBase == 0xE000, "built with the variant's list");

namespace qv::test {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;

constexpr std::uint8_t kD3hot = 3;

class PciSerialEndToEndTest : public EndToEndTest {
 protected:
  // A cold board: both functions in D3hot and not decoding, the UART's BAR
  // empty, its FIFOs off.
  void SetUp() override {
    EndToEndTest::SetUp();
    qv::emu::PciBridgeConfig bridge;
    bridge.location = {0, 28, 0};
    bridge.secondaryBus = 1;
    bridge.subordinateBus = 1;
    bridge.ioBase = 0xE0;
    bridge.ioLimit = 0xE0;
    bridge.pmcsrOffset = 0xA4;
    bridge.powerState = kD3hot;
    board_.Config().pci.bridges = {bridge};
    qv::emu::PciSerialConfig serial;
    serial.location = {1, 0, 0};
    serial.powerState = kD3hot;
    board_.Config().pci.serial = serial;
    board_.SetCmosPrintLevel(0x80000042);
    AddTableFile();
  }
};

// A UART that resets on leaving D3hot (No_Soft_Reset clear) still ends up
// at the variant's base with its FIFOs on, so every message goes out.
TEST_F(PciSerialEndToEndTest, ColdBoardWithResettingUartShowsEveryMessage) {
  board_.Config().pci.serial->noSoftReset = false;

  EXPECT_EQ(RunImage(), EFI_SUCCESS);

  EXPECT_EQ(ConsoleText(), kReading + kReading + kReading);
  const auto uart = board_.Board().PciSerialRegisters();
  ASSERT_TRUE(uart);
  EXPECT_EQ(uart->barAddress, 0xE000u);
  EXPECT_EQ(uart->powerState, 0);
  EXPECT_TRUE(board_.Board().UartState(qv::emu::kUartPci).fifoEnabled);
  EXPECT_THAT(Signals(), IsEmpty());
}

// No base (the root port's secondary bus reads 0): initialisation fails
// with EFI_DEVICE_ERROR, whose status line is captured but cannot be
// written; the report's signal and breakpoint follow, and the tables are
// installed all the same.
TEST_F(PciSerialEndToEndTest, NoBaseFailsInitialisationWithDeviceError) {
  board_.Config().pci.bridges[0].secondaryBus = 0;
  board_.Config().pci.bridges[0].behindBus = 1;

  EXPECT_EQ(RunImage(), EFI_SUCCESS);

  EXPECT_THAT(gCaptured, Contains("\r\nASSERT_RETURN_ERROR (Status = Device Error)\r\n"));
  EXPECT_EQ(ConsoleText(), "");
  ASSERT_EQ(Signals().size(), 1u);
  EXPECT_EQ(Signals()[0].value, 0xD2u);
  EXPECT_EQ(gBreakpoints, 1);
  EXPECT_EQ(firmware_.InstalledTables().size(), 3u);
}

}  // namespace
}  // namespace qv::test
