// The PCI serial base lookup with memory-space registers, 32-bit accesses
// and a register stride of 4.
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

// Runs the UART base lookup, the register accessors and the console against a scripted PCI
// configuration space, checking the answer and the bus accesses behind it. The fixture scripts the
// bridge and the UART; a test then changes the registers it cares about, plugs the space in and
// calls the library. Expected values assume a base of 0xFE010000 and registers four bytes apart,
// so this assertion stops a build with other settings.
static_assert(PcdSerialUseMmio && PcdSerialRegisterAccessWidth == 32 && PcdSerialRegisterStride == 4 &&
                  PcdSerialRegisterBase == 0xFE010000,
              "built with the memory-space lookup settings");

namespace {

using namespace qv::test;

class PciSerialMemoryTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    // This leaves every UART BAR 0, so a test that sets none starts with an unassigned UART.
    ScriptTopology(space_);
  }

  PciConfigSpace space_;
};

TEST_F(PciSerialMemoryTest, FirstMemoryBarIsTakenWithItsTypeBitsMasked) {
  space_.Set(kPciUart, 0x10, 4, 0x0000E001);  // I/O BAR: skipped
  space_.Set(kPciUart, 0x14, 4, 0xFE01000C);  // prefetchable 64-bit memory BAR
  qv::host::ScopedBus plugged(space_);

  EXPECT_EQ(FindSerialRegisterBase(), 0xFE010000u);

  // Order counts here too: the window and the BARs are read while decoding is off, then memory
  // decoding (0x0400 | 0x02 = 0x0402) goes on at the bridge before the UART. Clearing the low four
  // bits of 0xFE01000C gives the expected base.
  const std::vector<Access> expected = {
      MemR(kBridge.At(kBridgePmcsr), 2, 0),   MemR(kBridge.At(0x19), 1, 0x01),
      MemR(kBridge.At(0x1A), 1, 0x02),        MemR(kBridge.At(0x22), 2, 0xFE00),
      MemR(kBridge.At(0x20), 2, 0xFE00),      MemR(kPciUart.At(kUartPmcsr), 2, 0),
      MemR(kPciUart.At(0x10), 4, 0xE001),     MemR(kPciUart.At(0x14), 4, 0xFE01000C),
      MemR(kBridge.At(0x04), 2, 0x0400),      MemW(kBridge.At(0x04), 2, 0x0402),
      MemR(kBridge.At(0x19), 1, 0x01),        MemR(kPciUart.At(0x14), 4, 0xFE01000C),
      MemR(kPciUart.At(0x04), 2, 0x0400),     MemW(kPciUart.At(0x04), 2, 0x0402),
  };
  EXPECT_EQ(FirstDifference(expected, AccessLog()), "");
}

TEST_F(PciSerialMemoryTest, EmptyMemoryBarGetsTheConfiguredBase) {
  qv::host::ScopedBus plugged(space_);

  EXPECT_EQ(FindSerialRegisterBase(), 0xFE010000u);
  // With no BAR assigned, the lookup itself writes the base into the first one.
  EXPECT_EQ(space_.Get(kPciUart, 0x10, 4), 0xFE010000u);
}

struct MemoryWindowCase {
  const char* name;
  std::uint16_t base;
  std::uint16_t limit;
  std::uint32_t bar;
  std::uint32_t expected;
};

// Bits 15:4 of a window register are address bits 31:20, and the limit includes its whole last
// MiB. So 0xFE0F and 0xFE01 give 0xFE000000 to 0xFE0FFFFF, while base 0xFE10 with limit 0xFE00 is
// closed. With 0xFFF0 in both, the last address is 0xFFFFFFFF; an exclusive end would wrap to 0 in
// 32 bits.
TEST_F(PciSerialMemoryTest, BridgeWindowMustBeOpenAndHoldTheBase) {
  const MemoryWindowCase cases[] = {
      {"window holds the base", 0xFE00, 0xFE00, 0xFE010000, 0xFE010000},
      {"low bits of the window registers ignored", 0xFE0F, 0xFE01, 0xFE010000, 0xFE010000},
      {"window closed", 0xFE10, 0xFE00, 0xFE010000, 0},
      {"base below the window", 0xFE10, 0xFE20, 0xFE010000, 0},
      {"base above the window", 0xFD00, 0xFD00, 0xFE010000, 0},
      {"window at the top of 4 GiB", 0xFFF0, 0xFFF0, 0xFFF00000, 0xFFF00000},
  };
  for (const MemoryWindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A successful lookup changes command registers, so no case may inherit another's space.
    PciConfigSpace space;
    ScriptTopology(space);
    space.Set(kBridge, 0x20, 2, c.base);
    space.Set(kBridge, 0x22, 2, c.limit);
    space.Set(kPciUart, 0x10, 4, c.bar);
    qv::host::ScopedBus plugged(space);

    EXPECT_EQ(FindSerialRegisterBase(), c.expected);
    // A refused base must leave the UART's memory decoding off.
    EXPECT_EQ(space.Get(kPciUart, 0x04, 2), c.expected != 0 ? 0x0402u : 0x0400u);
  }
}

TEST_F(PciSerialMemoryTest, UartLeavingD3GetsItsFifosBackThroughA32BitAccess) {
  space_.Set(kPciUart, kUartPmcsr, 2, 0x0003);
  qv::host::ScopedBus plugged(space_);

  EXPECT_EQ(FindSerialRegisterBase(), 0xFE010000u);

  // Writing 0 to the PMCSR takes the UART from D3hot (3) to D0. The FIFO enable comes last because
  // the FCR, at 0xFE010000 + 2 * 4 = 0xFE010008, answers only once the BAR is set and both
  // functions decode memory.
  const std::vector<Access> writes = {
      MemW(kPciUart.At(kUartPmcsr), 2, 0x0000), MemW(kBridge.At(0x04), 2, 0x0402),
      MemW(kPciUart.At(0x10), 4, 0xFE010000),   MemW(kPciUart.At(0x04), 2, 0x0402),
      MemW(0xFE010000 + 2 * 4, 4, 0x01),
  };
  EXPECT_EQ(FirstDifference(writes, WritesOf(AccessLog())), "");
}

TEST_F(PciSerialMemoryTest, RegistersAreDwordsFourBytesApart) {
  space_.SetDefault(Space::Memory, 0xFE010000 + 5 * 4, 4, 0x1234A560);
  qv::host::ScopedBus plugged(space_);

  // Register 5 is at offset 5 * 4 = 0x14, and only the low byte of the dword comes back.
  EXPECT_EQ(SerialRegisterRead(0xFE010000, 5), 0x60);
  SerialRegisterWrite(0xFE010000, 0, 0xA5);

  const std::vector<Access> expected = {MemR(0xFE010014, 4, 0x1234A560), MemW(0xFE010000, 4, 0xA5)};
  EXPECT_EQ(FirstDifference(expected, AccessLog()), "");
}

// The console pair is the Super I/O's, decoded in I/O space: with the
// primary UART in memory space it still takes one-byte port accesses, one
// port a register, while the PCI UART's IIR is read as a dword.
TEST_F(PciSerialMemoryTest, TheConsolePairStaysInIoSpace) {
  constexpr std::uint64_t kBase = 0xFE010000;
  space_.Set(kPciUart, 0x10, 4, kBase);
  space_.SetDefault(Space::Memory, kBase + kIir * 4, 4, 0xC1);
  ScriptIdleUarts(space_);
  qv::host::ScopedBus plugged(space_);

  EXPECT_EQ(SerialPortInitialize(), RETURN_SUCCESS);
  UINT8 text[] = {'h', 'i'};
  EXPECT_EQ(SerialPortWrite(text, sizeof text), sizeof text);

  size_t pairAccesses = 0;
  for (const Access& access : AccessLog()) {
    SCOPED_TRACE(qv::host::Describe(access));
    const bool inWindow = access.address >= PciConfigSpace::kWindowBase &&
                          access.address < PciConfigSpace::kWindowBase + PciConfigSpace::kWindowSize;
    // Configuration accesses are memory accesses too, so the window's range sets them aside.
    if (access.space == Space::Memory && !inWindow) {
      EXPECT_EQ(access.address, kBase + kIir * 4) << "only IIR, as a dword";
      EXPECT_EQ(access.width, 4u);
    } else if (access.space == Space::Port) {
      EXPECT_EQ(access.width, 1u);
      EXPECT_TRUE((access.address >= kUartA && access.address < kUartA + 8) ||
                  (access.address >= kUartB && access.address < kUartB + 8));
      ++pairAccesses;
    }
  }
  // Without this check the loop would also pass if no port had been touched.
  EXPECT_GT(pairAccesses, 0u);
  EXPECT_EQ(std::count(AccessLog().begin(), AccessLog().end(), IoW(kUartA + kThr, 1, 'h')), 1);
  EXPECT_EQ(std::count(AccessLog().begin(), AccessLog().end(), IoW(kUartB + kThr, 1, 'i')), 1);
}

}  // namespace
