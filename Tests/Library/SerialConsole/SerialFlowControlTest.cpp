// Hardware flow control, built twice: with cable detection (DSR and CTS
// both required) and without (only a cable whose far end drops CTS holds).
#include <gtest/gtest.h>

#include <BuildSettings.h>
#include <Library/SerialPortLib.h>

#include <cstdint>
#include <vector>

#include "Library/SerialConsole/SerialConsoleInternal.h"
#include "Tests/Library/SerialConsole/ConsoleTest.h"
#include "Tests/Library/SerialConsole/UartScript.h"
#include "Tests/Support/ScriptedBus/ScriptedBus.h"

static_assert(PcdSerialUseHardwareFlowControl, "built only with flow control on");

namespace {

using namespace qv::test;

// MSR bit 4 is CTS, bit 5 DSR; the other bits must not matter.
struct ModemStatusCase {
  std::uint8_t msr;
  bool allowedWithCableDetect;
  bool allowedWithoutCableDetect;
};

constexpr ModemStatusCase kModemStatusCases[] = {
    {0x00, false, true},   // no cable
    {0x10, false, true},   // CTS only
    {0x20, false, false},  // cable, far end not ready
    {0x30, true, true},    // cable, clear to send
    {0xCF, false, true},   // every other bit set
    {0xEF, false, false}, {0xFF, true, true},
};

bool Allowed(const ModemStatusCase& c) {
  return PcdSerialDetectCable ? c.allowedWithCableDetect : c.allowedWithoutCableDetect;
}

// An MSR value of the table that holds output in this build.
std::uint8_t HoldingMsr() {
  for (const ModemStatusCase& c : kModemStatusCases) {
    if (!Allowed(c)) {
      return c.msr;
    }
  }
  return 0;
}

class SerialFlowControlTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    ScriptIdleUarts(bus_);
  }

  ScriptedBus bus_;
};

TEST_F(SerialFlowControlTest, TransmitAllowedReadsOnlyTheModemStatus) {
  for (const ModemStatusCase& c : kModemStatusCases) {
    SCOPED_TRACE(c.msr);
    ScriptedBus bus;
    bus.SetDefault(Space::Port, kUartB + kMsr, 1, c.msr);
    qv::host::ScopedBus plugged(bus);

    EXPECT_EQ(SerialTransmitAllowed(kUartB) != FALSE, Allowed(c));
    EXPECT_EQ(FirstDifference({IoR(kUartB + kMsr, 1, c.msr)}, AccessLog()), "");
  }
}

TEST_F(SerialFlowControlTest, EachByteWaitsUntilOneOfTheUartsMaySend) {
  const std::uint8_t hold = HoldingMsr();
  // First byte: both hold, then 0x3F8 agrees. Second byte: 0x3F8 holds and
  // 0x2F8 agrees. Either way the byte goes to both UARTs.
  bus_.QueueReads(Space::Port, kUartA + kMsr, {hold, 0x30, hold});
  bus_.QueueReads(Space::Port, kUartB + kMsr, {hold, 0x30});
  qv::host::ScopedBus plugged(bus_);

  UINT8 message[] = {'o', 'k'};
  EXPECT_EQ(SerialPortWrite(message, 2), 2u);

  const std::vector<Access> expected = {
      MemR(kStrictFifoRegister, 1, 0x00), IoR(kUartA + kIir, 1, 0xC1), IoR(kUartA + kLsr, 1, 0x60),
      IoR(kUartB + kLsr, 1, 0x60),        IoR(kUartA + kMsr, 1, hold), IoR(kUartB + kMsr, 1, hold),
      IoR(kUartA + kMsr, 1, 0x30),        IoW(kUartA + kThr, 1, 'o'),  IoW(kUartB + kThr, 1, 'o'),
      IoR(kUartA + kMsr, 1, hold),        IoR(kUartB + kMsr, 1, 0x30), IoW(kUartA + kThr, 1, 'k'),
      IoW(kUartB + kThr, 1, 'k'),
  };
  EXPECT_EQ(FirstDifference(expected, AccessLog()), "");
  EXPECT_EQ(bus_.PendingReads(), 0u);
}

TEST_F(SerialFlowControlTest, FlushWaitsUntilEachUartMaySendInTurn) {
  const std::uint8_t hold = HoldingMsr();
  bus_.QueueReads(Space::Port, kUartA + kMsr, {hold});
  bus_.QueueReads(Space::Port, kUartB + kMsr, {hold, hold});
  qv::host::ScopedBus plugged(bus_);

  UINT8 none = 0;
  EXPECT_EQ(SerialPortWrite(&none, 0), 0u);

  const std::vector<Access> expected = {
      MemR(kStrictFifoRegister, 1, 0x00), IoR(kUartA + kLsr, 1, 0x60), IoR(kUartB + kLsr, 1, 0x60),
      IoR(kUartA + kMsr, 1, hold),        IoR(kUartA + kMsr, 1, 0x30), IoR(kUartB + kMsr, 1, hold),
      IoR(kUartB + kMsr, 1, hold),        IoR(kUartB + kMsr, 1, 0x30),
  };
  EXPECT_EQ(FirstDifference(expected, AccessLog()), "");
}

}  // namespace
