// The PCI-serial build variant (Quorvalin-PciSerial.efi) on the board with
// its bridge and PCI 16550 (Boards/PciSerial). The console text goes to the
// pair 0x3F8/0x2F8 as in the shipped image; the PCI UART must be found for
// any of it to be written, and its IIR FIFO state gates every burst.
#include <Machine/Machine.h>

#include <Firmware/Status.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

namespace qv::emu {
namespace {

MachineOptions TracedRun() {
  MachineOptions options;
  options.trace = true;
  return options;
}

const std::filesystem::path kBuild = QV_BUILD_DIR;
const std::filesystem::path kSource = QV_TEST_SOURCE_DIR;
const char* const kReading = "Reading tables from Storage files";

constexpr uint32_t kPciUartBase = 0xE000;  // the variant's register base
constexpr uint64_t kPciUartFcr = kPciUartBase + 2;
constexpr uint64_t kUartBarAddress = 0x80100010;  // 1:0.0 BAR 0 in the PCI Express window
constexpr uint64_t kUartPmcsrAddress = 0x80100044;  // 1:0.0 PMCSR
constexpr uint64_t kRecoveryFromD3hot = 10'000'000'000;  // picoseconds (PCI Bus Power Management 1.2, 5.6.1)
constexpr uint16_t kCommandIo = 0x0001;
constexpr uint8_t kD0 = 0;

const std::vector<uint8_t>& VariantImage() {
  static const auto image = ReadInputFile(kBuild / "Quorvalin-PciSerial.efi", InputKind::kImage);
  return image;
}

Scenario Load(const char* name) {
  return LoadScenario(kSource / "Boards" / "PciSerial" / name, ScenarioContext{kBuild, kSource});
}

RunResult Boot(const Scenario& s) {
  RunResult r = RunMachine(s, VariantImage(), "Quorvalin-PciSerial.efi", TracedRun());
  EXPECT_EQ(r.stop, StopKind::Returned) << r.stopMessage;
  return r;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

size_t Writes(const RunResult& r, bool port, uint64_t address, std::optional<uint64_t> value = std::nullopt) {
  return std::count_if(r.trace.begin(), r.trace.end(), [&](const TraceEntry& e) {
    return e.port == port && e.write && e.address == address && (!value || e.value == *value);
  });
}

// Port accesses, reads or writes, to the eight registers of a UART at base.
size_t UartPortAccesses(const RunResult& r, uint16_t base) {
  return std::count_if(r.trace.begin(), r.trace.end(),
                       [&](const TraceEntry& e) { return e.port && e.address >= base && e.address < base + 8u; });
}

TEST(PciSerialVariant, FindsTheUartBehindTheBridgeAndWritesTheConsoleText) {
  RunResult r = Boot(Load("scenario.toml"));
  ASSERT_TRUE(r.status);
  EXPECT_EQ(*r.status, kEfiSuccess);
  ASSERT_EQ(r.tables.size(), 3u);
  for (const auto& t : r.tables) {
    EXPECT_TRUE(t.checksumOk) << t.OemTableId();
  }
  EXPECT_EQ(Count(r.uartText[0], kReading), 3u) << r.uartText[0];
  EXPECT_EQ(r.uartText[0], r.uartText[1]);
  EXPECT_TRUE(r.breakpoints.empty());
  EXPECT_TRUE(r.signals.empty());

  // The lookup left the path decoding and powered: the empty BAR holds the
  // variant's base, both functions decode I/O and are back in D0.
  ASSERT_TRUE(r.pciUart);
  EXPECT_EQ(r.pciUart->registers.barAddress, kPciUartBase);
  EXPECT_EQ(r.pciUart->registers.command & kCommandIo, kCommandIo);
  EXPECT_EQ(r.pciUart->registers.powerState, kD0);
  ASSERT_EQ(r.pciBridges.size(), 1u);
  EXPECT_EQ(r.pciBridges[0].registers.command & kCommandIo, kCommandIo);
  EXPECT_EQ(r.pciBridges[0].registers.powerState, kD0);
  EXPECT_EQ(Writes(r, false, kUartBarAddress, kPciUartBase), 1u) << "programmed once, then found programmed";
  // Back from D3hot the UART gets its FIFO-enable write, through the
  // bridge, which decodes by then.
  EXPECT_EQ(Writes(r, true, kPciUartFcr, 0x01), 1u);
  // The PCI UART is only the primary base: it carries none of the text.
  EXPECT_EQ(r.pciUart->text, "");
}

TEST(PciSerialVariant, AProgrammedBarIsKept) {
  Scenario s = Load("scenario.toml");
  s.board.pci.serial->barValue = 0xE800;  // inside the bridge's window 0xE000-0xEFFF
  RunResult r = Boot(s);
  ASSERT_TRUE(r.pciUart);
  EXPECT_EQ(r.pciUart->registers.barAddress, 0xE800u);
  EXPECT_EQ(Writes(r, false, kUartBarAddress), 0u);
  EXPECT_EQ(Count(r.uartText[0], kReading), 3u);
}

TEST(PciSerialVariant, UartBelowARootPortSpanningMoreBusesKeepsItsBarWithBit3) {
  RunResult r = Boot(Load("buses-below.toml"));
  ASSERT_TRUE(r.status);
  EXPECT_EQ(*r.status, kEfiSuccess);
  EXPECT_EQ(Count(r.uartText[0], kReading), 3u) << r.uartText[0];
  EXPECT_EQ(r.uartText[0], r.uartText[1]);

  ASSERT_TRUE(r.pciUart);
  EXPECT_EQ(r.pciUart->registers.barAddress, 0xE008u);
  EXPECT_EQ(Writes(r, false, kUartBarAddress), 0u);
  EXPECT_EQ(r.pciUart->registers.powerState, kD0);
  // The UART is reached at the BAR's own base: its FIFO-enable write and
  // the IIR reads before each burst land at 0xE008 and up, none below.
  EXPECT_EQ(Writes(r, true, 0xE00A, 0x01), 1u);
  EXPECT_GT(UartPortAccesses(r, 0xE008), 1u);
  EXPECT_EQ(UartPortAccesses(r, 0xE000), 0u);
  // Only the listed root port is turned on; the bridge to bus 2 is not.
  ASSERT_EQ(r.pciBridges.size(), 2u);
  EXPECT_EQ(r.pciBridges[0].registers.command & kCommandIo, kCommandIo);
  EXPECT_EQ(r.pciBridges[1].registers.command, 0u);
}

struct FifoCase {
  const char* name;
  bool fifoOn;         // the PCI UART's FIFOs as earlier firmware left them
  uint8_t registerFc;  // 4 at 0:0.0 register 0xFC: strict FIFO handling
  bool textShown;
  bool startsInD0;     // so the lookup itself writes no FCR
};

void PrintTo(const FifoCase& c, std::ostream* os) { *os << c.name; }

class PciUartFifoTest : public ::testing::TestWithParam<FifoCase> {};

TEST_P(PciUartFifoTest, GatesEveryBurst) {
  const FifoCase& c = GetParam();
  Scenario s = Load("scenario.toml");
  s.board.pci.serial->uart.fifoEnabled = c.fifoOn;
  if (c.startsInD0) {
    s.board.pci.serial->powerState = kD0;
  }
  s.board.hostBridgeRegisterFC = c.registerFc;
  RunResult r = Boot(s);
  ASSERT_TRUE(r.status);
  EXPECT_EQ(*r.status, kEfiSuccess);
  EXPECT_EQ(r.tables.size(), 3u);
  EXPECT_EQ(Count(r.uartText[0], kReading), c.textShown ? 3u : 0u) << r.uartText[0];
  EXPECT_EQ(r.uartText[0], r.uartText[1]);
  // Strict handling clears and enables the FIFOs before each message.
  EXPECT_EQ(Writes(r, true, kPciUartFcr, 0x07) > 0, c.registerFc == 4);
}

INSTANTIATE_TEST_SUITE_P(Table, PciUartFifoTest,
                         ::testing::Values(FifoCase{"FifosLeftOn", true, 0, true, false},
                                           FifoCase{"FifosOffDropEveryBurst", false, 0, false, true},
                                           FifoCase{"StrictHandlingTurnsThemOn", false, 4, true, true},
                                           FifoCase{"StrictHandlingWithFifosOn", true, 4, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Real bridges and power management: a write reaches the UART only through
// bridges that decode and are in D0, a function back from D3hot answers only
// after 10 ms, and one whose power-management capability has No_Soft_Reset
// clear loses its BAR, its decoding and its FIFO setting on that change. The
// lookup brings every function on the path to D0 and waits, turns the
// bridges' decoding on, and only then programs the BAR and writes FCR, so the
// FIFOs are on whatever the board started with.
struct PowerCase {
  const char* name;
  bool bridgeStartsDecoding;  // in D0 with I/O forwarding on, as earlier firmware may leave it
  bool uartFifoOn;            // the UART's FIFOs before the lookup
  bool uartNoSoftReset;       // false: leaving D3hot resets the UART
};

void PrintTo(const PowerCase& c, std::ostream* os) { *os << c.name; }

class PciPowerOrderTest : public ::testing::TestWithParam<PowerCase> {};

TEST_P(PciPowerOrderTest, FifosAreOnAndEveryMessageGoesOut) {
  const PowerCase& c = GetParam();
  Scenario s = Load("scenario.toml");
  if (c.bridgeStartsDecoding) {
    s.board.pci.bridges[0].powerState = kD0;
    s.board.pci.bridges[0].command = kCommandIo;
  }
  s.board.pci.serial->uart.fifoEnabled = c.uartFifoOn;
  s.board.pci.serial->noSoftReset = c.uartNoSoftReset;
  RunResult r = Boot(s);
  ASSERT_TRUE(r.status);
  EXPECT_EQ(*r.status, kEfiSuccess);
  EXPECT_EQ(r.tables.size(), 3u);
  EXPECT_EQ(Count(r.uartText[0], kReading), 3u) << r.uartText[0];
  EXPECT_TRUE(r.signals.empty());

  ASSERT_TRUE(r.pciUart);
  EXPECT_EQ(r.pciUart->registers.barAddress, kPciUartBase);
  EXPECT_EQ(r.pciUart->registers.command & kCommandIo, kCommandIo);
  EXPECT_EQ(r.pciUart->registers.powerState, kD0);
  EXPECT_EQ(Writes(r, true, kPciUartFcr, 0x01), 1u);

  // The BAR is written once, 10 ms or more after the UART's change to D0.
  const auto pmcsr = std::find_if(r.trace.begin(), r.trace.end(), [](const TraceEntry& e) {
    return !e.port && e.write && e.address == kUartPmcsrAddress;
  });
  const auto bar = std::find_if(r.trace.begin(), r.trace.end(), [](const TraceEntry& e) {
    return !e.port && e.write && e.address == kUartBarAddress;
  });
  ASSERT_NE(pmcsr, r.trace.end());
  ASSERT_NE(bar, r.trace.end());
  EXPECT_GE(bar->picoseconds, pmcsr->picoseconds + kRecoveryFromD3hot);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PciPowerOrderTest,
    ::testing::Values(PowerCase{"FcrWrittenOnlyOnceTheBridgeDecodes", false, false, true},
                      PowerCase{"BarProgrammedOnlyAfterTheResetOfLeavingD3hot", true, true, false},
                      PowerCase{"BothOnAColdBoard", false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PciSerialVariant, BridgeWithSecondaryBusZeroLeavesTheConsoleSilent) {
  RunResult r = Boot(Load("secondary-bus-0.toml"));
  ASSERT_TRUE(r.status);
  EXPECT_EQ(*r.status, kEfiSuccess);
  // No base: the console UARTs are neither programmed nor written, so the
  // start-up assertion's report is lost too.
  EXPECT_EQ(r.uartText[0], "");
  EXPECT_EQ(r.uartText[1], "");
  EXPECT_EQ(UartPortAccesses(r, 0x3F8), 0u);
  EXPECT_EQ(UartPortAccesses(r, 0x2F8), 0u);
  EXPECT_TRUE(r.AssertionReports().empty());
  // SerialPortInitialize's EFI_DEVICE_ERROR shows as the assertion signal
  // and its breakpoint.
  ASSERT_EQ(r.signals.size(), 1u);
  EXPECT_EQ(r.signals[0].port, 0xCB0);
  EXPECT_EQ(r.signals[0].width, 1);
  EXPECT_EQ(r.signals[0].value, 0xD2u);
  EXPECT_EQ(r.breakpoints.size(), 1u);
  EXPECT_EQ(r.tables.size(), 3u);
  // The lookup stopped at the bridge: nothing on the path was touched.
  ASSERT_TRUE(r.pciUart);
  EXPECT_EQ(r.pciUart->registers.barAddress, 0u);
  EXPECT_EQ(r.pciUart->registers.command, 0u);
  ASSERT_EQ(r.pciBridges.size(), 1u);
  EXPECT_EQ(r.pciBridges[0].registers.command, 0u);
}

}  // namespace
}  // namespace qv::emu
