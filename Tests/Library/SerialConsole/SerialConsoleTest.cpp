// The serial console with the shipped settings: initialisation and the
// write protocol, access by access.
#include <gtest/gtest.h>

#include <Library/SerialPortLib.h>

#include <string>
#include <vector>

#include "Tests/Library/SerialConsole/ConsoleTest.h"
#include "Tests/Library/SerialConsole/UartScript.h"
#include "Tests/Support/ScriptedBus/ScriptedBus.h"

namespace {

using namespace qv::test;

// Each test scripts the answers of the two UARTs, plugs the bus in for the length of a scope,
// calls the console and compares AccessLog() with a list of expected accesses. An empty string
// from FirstDifference is the pass, so a missing, extra or reordered access shows up as well as a
// wrong value.
class SerialConsoleTest : public ConsoleTest {
 protected:
  // The trailing zero is not part of the length passed on, so Write("") hands over a non-null
  // pointer and size 0 and reaches the flush, not the null-buffer exit.
  UINTN Write(const std::string& text) {
    std::vector<UINT8> bytes(text.begin(), text.end());
    bytes.push_back(0);  // a valid buffer even for an empty message
    return SerialPortWrite(bytes.data(), text.size());
  }

  ScriptedBus bus_;
};

// ---- Initialisation -------------------------------------------------------

TEST_F(SerialConsoleTest, HookErrorIsReturnedBeforeAnyUartAccess) {
  for (const RETURN_STATUS status : {RETURN_DEVICE_ERROR, RETURN_NOT_READY, RETURN_UNSUPPORTED}) {
    SCOPED_TRACE(status);
    ResetPlatformHook();
    // Set after ResetPlatformHook, which puts the status back to RETURN_SUCCESS.
    gPlatformHookStatus = status;
    ScriptIdleUarts(bus_);
    qv::host::ScopedBus plugged(bus_);

    EXPECT_EQ(SerialPortInitialize(), status);
    // One entry means one call in this round, and its value 0 means no access had been logged when
    // the hook ran.
    EXPECT_EQ(gPlatformHookCalls, std::vector<std::size_t>{0});
    EXPECT_EQ(FirstDifference({}, AccessLog()), "");
  }
}

TEST_F(SerialConsoleTest, HookWarningCountsAsSuccess) {
  // A warning status has the top bit clear, so it is not an error. The console goes on to check
  // both UARTs and returns plain RETURN_SUCCESS, not the warning.
  gPlatformHookStatus = RETURN_WARN_STALE_DATA;
  ScriptIdleUarts(bus_);
  qv::host::ScopedBus plugged(bus_);

  EXPECT_EQ(SerialPortInitialize(), RETURN_SUCCESS);
  std::vector<Access> expected;
  AppendSetUpCheck(expected, kUartA, {});
  AppendSetUpCheck(expected, kUartB, {});
  EXPECT_EQ(FirstDifference(expected, AccessLog()), "");
}

// `a` and `b` are the register values found at 0x3F8 and 0x2F8. The two flags say which of them
// must then receive the programming writes.
struct InitCase {
  const char* name;
  UartState a;
  UartState b;
  bool programA;
  bool programB;
};

TEST_F(SerialConsoleTest, OnlyUartsNotSetUpAreProgrammed) {
  // An empty {} is the set-up state: LCR 0x03, divisor 1. With bits 6 and 7 cleared, 0x43, 0x83
  // and 0xC3 all become 0x03 and pass, while 0x02 and 0x0B still differ. The divisor is DLM * 256
  // + DLL, so 0x101 is 257 and fails although its low byte is 1.
  const InitCase cases[] = {
      {"both set up", {}, {}, false, false},
      {"LCR bit 6 (break) does not matter", {0x43, 0, 1}, {0x43, 0, 1}, false, false},
      {"LCR bit 7 (DLAB) left set does not matter", {0x83, 0, 1}, {0xC3, 0, 1}, false, false},
      {"0x2F8 at reset", {}, {0x00, 0, 0}, false, true},
      {"0x2F8 with 7 data bits", {}, {0x02, 0, 1}, false, true},
      {"0x2F8 with parity", {}, {0x0B, 0, 1}, false, true},
      {"0x2F8 at 9600 baud", {}, {0x03, 0, 12}, false, true},
      {"0x2F8 divisor 0x101: DLM counts", {}, {0x03, 1, 1}, false, true},
      {"0x3F8 not set up, 0x2F8 set up", {0x00, 0, 0}, {}, true, false},
      {"neither set up", {0x1F, 0xFF, 0xFF}, {0x00, 0, 0}, true, true},
  };
  for (const InitCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedBus bus;
    ScriptIdleUarts(bus, 0x00, c.a, c.b);
    qv::host::ScopedBus plugged(bus);

    EXPECT_EQ(SerialPortInitialize(), RETURN_SUCCESS);

    // 0x3F8 is checked and, if needed, programmed before 0x2F8 is looked at, so the optional block
    // has to sit between the two checks.
    std::vector<Access> expected;
    AppendSetUpCheck(expected, kUartA, c.a);
    if (c.programA) {
      AppendProgramming(expected, kUartA);
    }
    AppendSetUpCheck(expected, kUartB, c.b);
    if (c.programB) {
      AppendProgramming(expected, kUartB);
    }
    EXPECT_EQ(FirstDifference(expected, AccessLog()), "");
  }
}

TEST_F(SerialConsoleTest, ProgrammingWaitsForBothEmptyBits) {
  ScriptIdleUarts(bus_, 0x00, {}, {0x00, 0, 0});
  // Each queued value lacks bit 5, bit 6 or both, so the wait must read on until both are set.
  bus_.QueueReads(Space::Port, kUartB + kLsr, {0x00, 0x20, 0x40});  // then 0x60 from the default
  qv::host::ScopedBus plugged(bus_);

  EXPECT_EQ(SerialPortInitialize(), RETURN_SUCCESS);

  std::vector<Access> expected;
  AppendSetUpCheck(expected, kUartA, {});
  AppendSetUpCheck(expected, kUartB, {0x00, 0, 0});
  // Only the three failing reads are listed here; the fourth, answering 0x60, is the first access
  // that AppendProgramming adds.
  expected.insert(expected.end(),
                  {IoR(kUartB + kLsr, 1, 0x00), IoR(kUartB + kLsr, 1, 0x20), IoR(kUartB + kLsr, 1, 0x40)});
  AppendProgramming(expected, kUartB);
  EXPECT_EQ(FirstDifference(expected, AccessLog()), "");
}

// ---- Write ---------------------------------------------------------------

TEST_F(SerialConsoleTest, NullBufferTouchesNothing) {
  ScriptIdleUarts(bus_);
  qv::host::ScopedBus plugged(bus_);

  // A null buffer returns before the strict-FIFO register is read, whatever the length. That sets
  // it apart from an empty message in a valid buffer, which flushes.
  EXPECT_EQ(SerialPortWrite(nullptr, 5), 0u);
  EXPECT_EQ(SerialPortWrite(nullptr, 0), 0u);
  EXPECT_EQ(FirstDifference({}, AccessLog()), "");
}

TEST_F(SerialConsoleTest, FlushWaitsForBothUartsToDrainAndWritesNoFcr) {
  // Strict mode makes a write with data begin by clearing the FIFOs through FCR. A flush must not
  // do that even when strict, so both rounds expect the same accesses apart from the register's
  // value.
  for (const std::uint8_t strict : {0x00, 0x04}) {
    SCOPED_TRACE(strict == 0x04 ? "strict FIFO" : "normal");
    ScriptedBus bus;
    ScriptIdleUarts(bus, strict);
    // TEMT alone or THRE alone is not drained.
    bus.QueueReads(Space::Port, kUartA + kLsr, {0x40, 0x20});
    // 0x3F8 is polled until it answers 0x60 before 0x2F8 is read at all, so the expected reads
    // come in two runs of three and two.
    bus.QueueReads(Space::Port, kUartB + kLsr, {0x00});
    qv::host::ScopedBus plugged(bus);

    EXPECT_EQ(Write(""), 0u);

    const std::vector<Access> expected = {
        MemR(kStrictFifoRegister, 1, strict), IoR(kUartA + kLsr, 1, 0x40), IoR(kUartA + kLsr, 1, 0x20),
        IoR(kUartA + kLsr, 1, 0x60),          IoR(kUartB + kLsr, 1, 0x00), IoR(kUartB + kLsr, 1, 0x60),
    };
    EXPECT_EQ(FirstDifference(expected, AccessLog()), "");
  }
}

TEST_F(SerialConsoleTest, FortyBytesGoOutInBurstsOfSixteenSixteenAndEight) {
  const std::string message = "0123456789abcdefghijklmnopqrstuvwxyz!?\r\n";
  ASSERT_EQ(message.size(), 40u);
  ScriptIdleUarts(bus_);
  // Before the first burst 0x3F8 still shifts out its last byte: THRE
  // alone does not start a burst, TEMT does (the wait tests bit 6 only).
  bus_.QueueReads(Space::Port, kUartA + kLsr, {0x20, 0x40});
  qv::host::ScopedBus plugged(bus_);

  EXPECT_EQ(Write(message), 40u);

  // The first burst is spelled out because AppendBurst assumes a single LSR read of 0x60 per UART,
  // and here 0x3F8 is read twice.
  std::vector<Access> expected = {MemR(kStrictFifoRegister, 1, 0x00), IoR(kUartA + kIir, 1, 0xC1),
                                  IoR(kUartA + kLsr, 1, 0x20), IoR(kUartA + kLsr, 1, 0x40),
                                  IoR(kUartB + kLsr, 1, 0x60)};
  for (const char byte : message.substr(0, 16)) {
    expected.push_back(IoW(kUartA + kThr, 1, static_cast<std::uint8_t>(byte)));
    expected.push_back(IoW(kUartB + kThr, 1, static_cast<std::uint8_t>(byte)));
  }
  // Every later burst reads IIR and both LSRs again; the strict-FIFO register is read once for the
  // whole write.
  AppendBurst(expected, message.substr(16, 16));
  AppendBurst(expected, message.substr(32, 8));
  EXPECT_EQ(FirstDifference(expected, AccessLog()), "");
}

// `sent` tells whether the whole message goes out; when it is false the console stops after one
// IIR read.
struct FifoStateCase {
  const char* name;
  std::uint8_t strictRegister;
  std::uint8_t iir;
  bool sent;
};

TEST_F(SerialConsoleTest, FifoStateDecidesWhetherBurstsGoOut) {
  // Bits 7 and 6 of IIR hold the FIFO state: 0xC1 gives 11, 0x81 gives 10, 0x41 gives 01 and 0x01
  // gives 00. Normally anything but 00 will do; in strict mode only 11 will. Strict means the
  // register reads exactly 0x04, so 0x05 and 0x84, which also have bit 2 set, do not count.
  const FifoStateCase cases[] = {
      {"FIFOs on", 0x00, 0xC1, true},
      {"FIFO state 10", 0x00, 0x81, true},
      {"FIFO state 01", 0x00, 0x41, true},
      {"no FIFO", 0x00, 0x01, false},
      {"no FIFO, interrupt pending", 0x00, 0x00, false},
      {"strict, FIFOs on", 0x04, 0xC1, true},
      {"strict, FIFO state 10", 0x04, 0x80, false},
      {"strict, FIFO state 01", 0x04, 0x40, false},
      {"strict, no FIFO", 0x04, 0x01, false},
      {"register 0xFC reads 5: not strict", 0x05, 0x81, true},
      {"register 0xFC reads 0x84: not strict", 0x84, 0x81, true},
  };
  // 20 bytes: two bursts, so a clear-FIFO write is seen to happen once.
  const std::string message = "twenty bytes of text";
  for (const FifoStateCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedBus bus;
    ScriptIdleUarts(bus, c.strictRegister);
    bus.SetDefault(Space::Port, kUartA + kIir, 1, c.iir);
    qv::host::ScopedBus plugged(bus);

    EXPECT_EQ(Write(message), c.sent ? message.size() : 0u);

    std::vector<Access> expected = {MemR(kStrictFifoRegister, 1, c.strictRegister)};
    // The clear-FIFO write comes after the strict register read and before the first IIR read, and
    // is not repeated for the second burst.
    if (c.strictRegister == 0x04) {
      expected.push_back(IoW(kUartA + kFcr, 1, 0x07));
    }
    if (c.sent) {
      // Twenty bytes split into 16 and 4, each burst preceded by its own IIR read.
      AppendBurst(expected, message.substr(0, 16), c.iir);
      AppendBurst(expected, message.substr(16), c.iir);
    } else {
      expected.push_back(IoR(kUartA + kIir, 1, c.iir));
    }
    EXPECT_EQ(FirstDifference(expected, AccessLog()), "");
  }
}

TEST_F(SerialConsoleTest, FifoFailingBeforeTheSecondBurstEndsTheWriteAfterTheFirst) {
  const std::string message = "sixteen bytes..!and more";
  ScriptIdleUarts(bus_);
  // The first answer lets burst one through; the second has both FIFO bits clear and stops burst
  // two.
  bus_.QueueReads(Space::Port, kUartA + kIir, {0xC1, 0x01});
  qv::host::ScopedBus plugged(bus_);

  // The result is 0, not 16, although the first sixteen of the 24 bytes are already out.
  EXPECT_EQ(Write(message), 0u);

  std::vector<Access> expected = {MemR(kStrictFifoRegister, 1, 0x00)};
  AppendBurst(expected, message.substr(0, 16));
  // The failed IIR read is the last access: no LSR wait and no data follow it.
  expected.push_back(IoR(kUartA + kIir, 1, 0x01));
  EXPECT_EQ(FirstDifference(expected, AccessLog()), "");
}

}  // namespace
