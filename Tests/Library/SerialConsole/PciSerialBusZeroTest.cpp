// A device list of one record: the PCI UART sits on bus 0 at 0:3.0, with
// no bridge and no power-management register to manage.
#include <gtest/gtest.h>

#include <BuildSettings.h>

#include <vector>

#include "Library/SerialConsole/SerialConsoleInternal.h"
#include "Tests/Library/SerialConsole/ConsoleTest.h"
#include "Tests/Library/SerialConsole/PciConfigSpace.h"

// The 0xFF right after the first four-byte record ends the list.
static_assert(!PcdSerialUseMmio && PcdSerialPciDeviceInfo[0] == 0x03 && PcdSerialPciDeviceInfo[4] == 0xFF,
              "built with the one-record device list");

namespace {

using namespace qv::test;

// Its registers start at 0x80018000, as device 3 shifted by 15 bits is 0x18000.
constexpr PciFunction kUart{0, 3, 0};

struct BusZeroCase {
  const char* name;
  std::uint32_t bar0;
  std::uint32_t base;
  // The complete log in order, so an extra read fails the case too.
  std::vector<Access> accesses;
};

// The BAR is read twice, first to find an I/O BAR and again to take its base. Clearing the flag
// bit turns 0x3001 into 0x3000. An empty BAR is given 0xE000 before decoding is enabled. From
// 0x10001 the base would be 0x10000, past the last port, so the result is 0 and the command
// register stays untouched.
TEST(PciSerialBusZero, UartOnTheRootBusIsLookedUpWithoutABridge) {
  const BusZeroCase cases[] = {
      {"programmed BAR",
       0x3001,
       0x3000,
       {MemR(kUart.At(0x10), 4, 0x3001), MemR(kUart.At(0x10), 4, 0x3001), MemR(kUart.At(0x04), 2, 0),
        MemW(kUart.At(0x04), 2, 0x0001)}},
      {"empty BAR",
       0x0001,
       0xE000,
       {MemR(kUart.At(0x10), 4, 0x0001), MemR(kUart.At(0x10), 4, 0x0001), MemW(kUart.At(0x10), 4, 0xE000),
        MemR(kUart.At(0x04), 2, 0), MemW(kUart.At(0x04), 2, 0x0001)}},
      {"base beyond the 64 KiB I/O space",
       0x10001,
       0,
       {MemR(kUart.At(0x10), 4, 0x10001), MemR(kUart.At(0x10), 4, 0x10001)}},
  };
  for (const BusZeroCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetDebugRecorder();
    // A new space for each case, since the lookup changes the BAR and the command register.
    PciConfigSpace space;
    space.Add(kUart);
    space.Set(kUart, 0x10, 4, c.bar0);
    qv::host::ScopedBus plugged(space);

    EXPECT_EQ(FindSerialRegisterBase(), c.base);
    EXPECT_EQ(FirstDifference(c.accesses, AccessLog()), "");
    EXPECT_TRUE(RecordedAsserts().empty());
  }
}

}  // namespace
