// The PCI serial base lookup with I/O-space registers: the device list
// names the bridge 0:28.0 and the UART 1:0.0 behind it.
#include <gtest/gtest.h>

#include <BuildSettings.h>
#include <Library/SerialPortLib.h>

#include <algorithm>
#include <vector>

#include "Library/SerialConsole/SerialConsoleInternal.h"
#include "Tests/Library/SerialConsole/ConsoleTest.h"
#include "Tests/Library/SerialConsole/PciConfigSpace.h"
#include "Tests/Library/SerialConsole/PciSerialTopology.h"
#include "Tests/Library/SerialConsole/UartScript.h"

static_assert(!PcdSerialUseMmio && PcdSerialRegisterBase == 0xE000, "built with the I/O lookup settings");

namespace {

using namespace qv::test;

class PciSerialIoTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    ScriptIdleUarts(space_);
    ScriptTopology(space_);
  }

  PciConfigSpace space_;
};

TEST_F(PciSerialIoTest, ProgrammedBarIsUsedAndDecodingIsEnabledAlongThePath) {
  // Bit 3 is an address bit of an I/O BAR (a memory BAR's prefetch flag).
  space_.Set(kPciUart, 0x10, 4, 0xE049);
  qv::host::ScopedBus plugged(space_);

  EXPECT_EQ(FindSerialRegisterBase(), 0xE048u);

  // Each function's power state before its registers; the bridges decode
  // before the BAR is taken and the UART decodes.
  const std::vector<Access> expected = {
      MemR(kBridge.At(kBridgePmcsr), 2, 0), MemR(kBridge.At(0x19), 1, 0x01),    MemR(kBridge.At(0x1A), 1, 0x02),
      MemR(kBridge.At(0x1D), 1, 0xE0),      MemR(kBridge.At(0x1C), 1, 0xE0),    MemR(kPciUart.At(kUartPmcsr), 2, 0),
      MemR(kPciUart.At(0x10), 4, 0xE049),   MemR(kBridge.At(0x04), 2, 0x0400),  MemW(kBridge.At(0x04), 2, 0x0401),
      MemR(kBridge.At(0x19), 1, 0x01),      MemR(kPciUart.At(0x10), 4, 0xE049), MemR(kPciUart.At(0x04), 2, 0x0400),
      MemW(kPciUart.At(0x04), 2, 0x0401),
  };
  EXPECT_EQ(FirstDifference(expected, AccessLog()), "");
}

TEST_F(PciSerialIoTest, EmptyBarGetsTheConfiguredBase) {
  for (const std::uint32_t empty : {0x00000001u, 0x00000005u}) {
    SCOPED_TRACE(empty);
    space_.Set(kPciUart, 0x10, 4, empty);
    qv::host::ScopedBus plugged(space_);

    EXPECT_EQ(FindSerialRegisterBase(), 0xE000u);
    EXPECT_EQ(space_.Get(kPciUart, 0x10, 4), 0xE000u);
    const std::vector<Access> writes = {MemW(kBridge.At(0x04), 2, 0x0401), MemW(kPciUart.At(0x10), 4, 0xE000),
                                        MemW(kPciUart.At(0x04), 2, 0x0401)};
    EXPECT_EQ(FirstDifference(writes, WritesOf(AccessLog())), "");
  }
}

TEST_F(PciSerialIoTest, FirstIoBarIsChosen) {
  space_.Set(kPciUart, 0x10, 4, 0xFE010000);  // memory BAR
  space_.Set(kPciUart, 0x14, 4, 0xFE020008);  // memory BAR
  space_.Set(kPciUart, 0x18, 4, 0x0000E801);  // I/O BAR: this one
  space_.Set(kPciUart, 0x1C, 4, 0x0000E901);
  qv::host::ScopedBus plugged(space_);

  EXPECT_EQ(FindSerialRegisterBase(), 0xE800u);
  EXPECT_EQ(std::count(AccessLog().begin(), AccessLog().end(), MemR(kPciUart.At(0x1C), 4, 0xE901)), 0);
}

TEST_F(PciSerialIoTest, NoIoBarMeansNoBase) {
  for (std::uint16_t bar = 0x10; bar <= 0x24; bar += 4) {
    space_.Set(kPciUart, bar, 4, 0xFE000000);
  }
  qv::host::ScopedBus plugged(space_);

  EXPECT_EQ(FindSerialRegisterBase(), 0u);
  EXPECT_EQ(std::count(AccessLog().begin(), AccessLog().end(), MemR(kPciUart.At(0x24), 4, 0xFE000000)), 1);
  EXPECT_TRUE(WritesOf(AccessLog()).empty());
}

struct BridgeFaultCase {
  const char* name;
  std::uint16_t reg;
  unsigned width;
  std::uint32_t value;
};

TEST_F(PciSerialIoTest, BridgeThatForwardsNothingUsableMeansNoBase) {
  const BridgeFaultCase cases[] = {
      {"secondary bus 0", 0x19, 1, 0x00},
      {"secondary above subordinate", 0x1A, 1, 0x00},
      {"I/O window closed", 0x1D, 1, 0xD0},
      {"32-bit I/O window above 64 KiB", 0x1C, 1, 0xE1},
  };
  for (const BridgeFaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    PciConfigSpace space;
    ScriptIdleUarts(space);
    ScriptTopology(space);
    space.Set(kPciUart, 0x10, 4, 0xE001);
    space.Set(kBridge, c.reg, c.width, c.value);
    if (c.reg == 0x1C) {
      space.Set(kBridge, 0x1D, 1, 0xE1);
      space.Set(kBridge, 0x30, 2, 0x0001);  // base 0x1E000
      space.Set(kBridge, 0x32, 2, 0x0001);  // limit 0x1EFFF
    }
    qv::host::ScopedBus plugged(space);

    EXPECT_EQ(FindSerialRegisterBase(), 0u);
    EXPECT_TRUE(WritesOf(AccessLog()).empty());
    EXPECT_EQ(std::count(AccessLog().begin(), AccessLog().end(), MemR(kPciUart.At(0x10), 4, 0xE001)), 0);
  }
}

TEST_F(PciSerialIoTest, ThirtyTwoBitIoWindowInsideTheRootIsAccepted) {
  // Upper 16 bits 0 with 32-bit decode: still 0xE000-0xEFFF.
  space_.Set(kBridge, 0x1C, 1, 0xE1);
  space_.Set(kBridge, 0x1D, 1, 0xE1);
  space_.Set(kPciUart, 0x10, 4, 0xE001);
  qv::host::ScopedBus plugged(space_);

  EXPECT_EQ(FindSerialRegisterBase(), 0xE000u);
  const std::vector<Access> window = {MemR(kBridge.At(0x1D), 1, 0xE1), MemR(kBridge.At(0x32), 2, 0),
                                      MemR(kBridge.At(0x1C), 1, 0xE1), MemR(kBridge.At(0x30), 2, 0)};
  // After the PMCSR and the two bus numbers.
  const std::vector<Access> log(AccessLog().begin() + 3, AccessLog().begin() + 7);
  EXPECT_EQ(FirstDifference(window, log), "");
}

TEST_F(PciSerialIoTest, BaseOutsideTheBridgeWindowIsRejectedAfterTheBarWrite) {
  // A programmed BAR outside the window, and an empty one filled with a
  // base the window does not hold. The bridge decodes by then; the UART
  // is left not decoding.
  space_.Set(kPciUart, 0x10, 4, 0xD001);
  qv::host::ScopedBus plugged(space_);
  EXPECT_EQ(FindSerialRegisterBase(), 0u);
  EXPECT_EQ(FirstDifference({MemW(kBridge.At(0x04), 2, 0x0401)}, WritesOf(AccessLog())), "");

  space_.Set(kPciUart, 0x10, 4, 0x0001);
  space_.Set(kBridge, 0x1C, 1, 0xF0);
  space_.Set(kBridge, 0x1D, 1, 0xF0);
  qv::host::ClearAccessLog();
  EXPECT_EQ(FindSerialRegisterBase(), 0u);
  EXPECT_EQ(FirstDifference({MemW(kBridge.At(0x04), 2, 0x0401), MemW(kPciUart.At(0x10), 4, 0xE000)},
                            WritesOf(AccessLog())),
            "");
}

TEST_F(PciSerialIoTest, UartLeavingD3GetsItsFifosBackAtTheNewBase) {
  space_.Set(kPciUart, 0x10, 4, 0x0001);
  space_.Set(kPciUart, kUartPmcsr, 2, 0x0103);  // PME enable kept, D3hot
  qv::host::ScopedBus plugged(space_);

  EXPECT_EQ(FindSerialRegisterBase(), 0xE000u);

  // To D0 first, as a reset there (No_Soft_Reset clear) would undo the BAR
  // and the command register; FCR once the bridge forwards.
  const std::vector<Access> writes = {
      MemW(kPciUart.At(kUartPmcsr), 2, 0x0100), MemW(kBridge.At(0x04), 2, 0x0401),
      MemW(kPciUart.At(0x10), 4, 0xE000),       MemW(kPciUart.At(0x04), 2, 0x0401),
      IoW(0xE000 + kFcr, 1, 0x01),
  };
  EXPECT_EQ(FirstDifference(writes, WritesOf(AccessLog())), "");

  // The 10 ms recovery: 10000 reads of the delay port right after the
  // change, before the next access to the UART.
  const auto change = std::find(AccessLog().begin(), AccessLog().end(), MemW(kPciUart.At(kUartPmcsr), 2, 0x0100));
  ASSERT_NE(change, AccessLog().end());
  const std::vector<Access> after(change + 1, AccessLog().end());
  const auto delay = std::find_if(after.begin(), after.end(), [](const Access& a) { return a.address != 0x84; });
  EXPECT_EQ(delay - after.begin(), 10000);
  EXPECT_EQ(std::count(AccessLog().begin(), AccessLog().end(), IoR(0x84, 1, 0xFF)), 10000);
}

TEST_F(PciSerialIoTest, BridgeLeavingD3GetsNoFcrWrite) {
  space_.Set(kPciUart, 0x10, 4, 0xE001);
  space_.Set(kPciUart, kUartPmcsr, 2, 0x0000);
  space_.Set(kBridge, kBridgePmcsr, 2, 0x0002);  // D2
  qv::host::ScopedBus plugged(space_);

  EXPECT_EQ(FindSerialRegisterBase(), 0xE000u);

  const std::vector<Access> writes = {
      MemW(kBridge.At(kBridgePmcsr), 2, 0x0000),
      MemW(kBridge.At(0x04), 2, 0x0401),
      MemW(kPciUart.At(0x04), 2, 0x0401),
  };
  EXPECT_EQ(FirstDifference(writes, WritesOf(AccessLog())), "");
}

TEST_F(PciSerialIoTest, NoBaseMakesInitialisationFailAndWritesSendNothing) {
  space_.Set(kBridge, 0x19, 1, 0x00);
  qv::host::ScopedBus plugged(space_);

  EXPECT_EQ(SerialPortInitialize(), RETURN_DEVICE_ERROR);
  UINT8 text[] = {'x'};
  EXPECT_EQ(SerialPortWrite(text, 1), 0u);
  EXPECT_EQ(SerialPortWrite(text, 0), 0u);

  for (const Access& access : AccessLog()) {
    SCOPED_TRACE(qv::host::Describe(access));
    EXPECT_EQ(access.space, Space::Memory);
    EXPECT_EQ(access.direction, Direction::Read);
    EXPECT_EQ(access.address & ~0xFFFull, kBridge.At(0));  // only the bridge's own registers
  }
}

TEST_F(PciSerialIoTest, EveryWriteAndEveryBurstLooksTheBaseUpAgain) {
  space_.Set(kPciUart, 0x10, 4, 0xE001);
  space_.SetDefault(Space::Port, 0xE000 + kIir, 1, 0xC1);
  qv::host::ScopedBus plugged(space_);

  const std::string message = "twenty bytes of text";
  std::vector<UINT8> bytes(message.begin(), message.end());
  EXPECT_EQ(SerialPortWrite(bytes.data(), bytes.size()), bytes.size());

  // Once at the start and once per burst, each lookup reading the BAR twice.
  EXPECT_EQ(std::count(AccessLog().begin(), AccessLog().end(), MemR(kPciUart.At(0x10), 4, 0xE001)), 6);
  // The FIFO state comes from the PCI UART; the bytes go to the console pair.
  EXPECT_EQ(std::count(AccessLog().begin(), AccessLog().end(), IoR(0xE000 + kIir, 1, 0xC1)), 2);
  const auto portAccesses = [](std::uint64_t port) {
    return std::count_if(AccessLog().begin(), AccessLog().end(),
                         [port](const Access& a) { return a.space == Space::Port && a.address == port; });
  };
  EXPECT_EQ(portAccesses(kUartA + kThr), 20);
  EXPECT_EQ(portAccesses(kUartB + kThr), 20);
  EXPECT_EQ(portAccesses(kUartA + kIir), 0);
}

}  // namespace
