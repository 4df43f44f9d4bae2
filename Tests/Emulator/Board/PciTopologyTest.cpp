// The PCI-serial topology: a PCI-to-PCI bridge at 0:28.0 routing
// configuration cycles to the bus behind it, and a PCI 16550 there whose
// registers answer at its BAR only when every stage decodes.
#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <stdexcept>

#include "Tests/Emulator/Board/BoardTestSupport.h"

namespace qv::emu::test {
namespace {

// The lowest port of the bridge's I/O window, so the 8-byte BAR lies wholly inside it; 0x3000,
// used further down, is the first port above the window.
constexpr std::uint16_t kSerialIo = 0x2000;

// Bridge 0:28.0 -> bus 1 with the I/O window 0x2000-0x2FFF and memory
// 0xA0000000-0xA00FFFFF, both closed in the command register; the 16550
// at 1:0.0 with an empty 8-byte I/O BAR, in D3hot.
BoardConfig Topology() {
  BoardConfig config = TestConfig();
  PciBridgeConfig bridge;
  bridge.location = {0, 28, 0};
  bridge.secondaryBus = 1;
  bridge.subordinateBus = 1;
  // The high nibble gives address bits 15:12 and the low nibble the type, 1 for 32-bit I/O. Base
  // 0x21 therefore means 0x2000, and the same value as limit means 0x2FFF, because a limit covers
  // its whole 4 KiB block.
  bridge.ioBase = 0x21;
  bridge.ioLimit = 0x21;
  // These hold address bits 31:20 in their upper twelve bits, so equal base and limit still open
  // one 1 MiB block.
  bridge.memoryBase = 0xA000;
  bridge.memoryLimit = 0xA000;
  bridge.pmcsrOffset = 0x84;
  config.pci.bridges.push_back(bridge);
  PciSerialConfig serial;
  serial.location = {1, 0, 0};
  serial.vendorId = 0xAAAA;
  serial.deviceId = 0xBBBB;
  serial.powerState = 3;
  config.pci.serial = serial;
  return config;
}

// Reaches function 0 only. The access also moves the clock by kMmioCost, which the recovery test
// has to allow for.
std::uint32_t Ecam(Board& board, unsigned bus, unsigned device, unsigned reg, unsigned width = 4) {
  return static_cast<std::uint32_t>(board.MmioRead(WindowAddress(bus, device, 0, reg), width));
}

void EcamWrite(Board& board, unsigned bus, unsigned device, unsigned reg, std::uint32_t value, unsigned width = 4) {
  board.MmioWrite(WindowAddress(bus, device, 0, reg), width, value);
}

// A function back in D0 from D3hot answers again 10 ms later.
constexpr std::uint64_t kRecoveryFromD3hot = 10'000'000'000;  // picoseconds
// Passing picoseconds as an instruction count works because TestConfig charges one picosecond per
// instruction; a board with another instruction cost would wait a different time.
void WaitPastRecovery(Board& board) { board.AddGuestInstructions(kRecoveryFromD3hot); }

// What the driver's lookup leaves: all in D0, BAR programmed, decoding on.
void BringUp(Board& board) {
  // Power comes first and the wait second, because configuration writes sent during recovery are
  // lost. The BAR is set before decoding is turned on, and the bridge, already in D0 here, is
  // opened to I/O last.
  EcamWrite(board, 1, 0, 0x44, 0x0000, 2);
  WaitPastRecovery(board);
  EcamWrite(board, 1, 0, 0x10, kSerialIo);
  EcamWrite(board, 1, 0, 0x04, 0x0001, 2);
  EcamWrite(board, 0, 28, 0x04, 0x0001, 2);
}

// Offset 7 is the 16550's scratch register, which holds what is written without side effects. If a
// stage does not decode, the read returns 0xFF, which cannot be mistaken for 0xA5.
bool SerialAnswers(Board& board, std::uint16_t base) {
  board.IoWrite(base + 7, 1, 0xA5);
  return board.IoRead(base + 7, 1) == 0xA5;
}

TEST(PciTopology, BridgeRoutesConfigCyclesByItsBusNumbers) {
  Board board(Topology());
  EXPECT_EQ(Ecam(board, 0, 28, 0x0A, 2), 0x0604u) << "class: PCI-to-PCI bridge";
  EXPECT_EQ(Ecam(board, 0, 28, 0x0E, 1), 0x01u) << "header type 1";
  // From the low byte up: primary bus 0, secondary bus 1, subordinate bus 1, latency timer 0.
  EXPECT_EQ(Ecam(board, 0, 28, 0x18), 0x00010100u);
  EXPECT_EQ(Ecam(board, 1, 0, 0x00), 0xBBBBAAAAu);
  EXPECT_EQ(Cf8Read(board, 1, 0, 0, 0x00), 0xBBBBAAAAu) << "mechanism #1 routes the same way";
  EXPECT_EQ(Ecam(board, 1, 0, 0x08), 0x07000200u) << "16550-compatible serial controller";
  // Bus 2 lies above the subordinate number, so the bridge does not claim the cycle; in the next
  // line the bus is claimed but has no device 1.
  EXPECT_EQ(Ecam(board, 2, 0, 0x00), 0xFFFFFFFFu);
  EXPECT_EQ(Ecam(board, 1, 1, 0x00), 0xFFFFFFFFu);

  // Renumbered, the bus behind the bridge is reached under its new number.
  EcamWrite(board, 0, 28, 0x19, 5, 1);
  // Between these two writes the bridge's range runs from 5 down to 1 and is empty; the function
  // answers again only when the subordinate number has been raised too.
  EcamWrite(board, 0, 28, 0x1A, 5, 1);
  EXPECT_EQ(Ecam(board, 1, 0, 0x00), 0xFFFFFFFFu);
  EXPECT_EQ(Ecam(board, 5, 0, 0x00), 0xBBBBAAAAu);

  // The subordinate number is still 5, so this shows that a zero secondary closes the bridge by
  // itself, whatever the upper bound says.
  EcamWrite(board, 0, 28, 0x19, 0, 1);
  EXPECT_EQ(Ecam(board, 5, 0, 0x00), 0xFFFFFFFFu) << "secondary bus 0: nothing behind";
}

// A bridge that firmware never numbered: nothing behind it answers until
// its bus registers are written.
TEST(PciTopology, UnnumberedBridgeHidesItsBusUntilProgrammed) {
  BoardConfig config = Topology();
  config.pci.bridges[0].secondaryBus = 0;
  config.pci.bridges[0].subordinateBus = 0;
  // With the bus numbers at 0, this field ties the bridge to the devices whose configured location
  // is bus 1. Once the bridge is numbered 3, the serial function placed at 1:0.0 is found at
  // 3:0.0.
  config.pci.bridges[0].behindBus = 1;
  Board board(config);
  EXPECT_EQ(Ecam(board, 0, 28, 0x19, 1), 0u);
  EXPECT_EQ(Ecam(board, 1, 0, 0x00), 0xFFFFFFFFu);
  EcamWrite(board, 0, 28, 0x18, 0x00030300);
  EXPECT_EQ(Ecam(board, 3, 0, 0x00), 0xBBBBAAAAu);
}

TEST(PciTopology, BusesBeyondTheSecondaryAreReachedThroughTheNextBridge) {
  // The outer bridge claims buses 1 to 2 and the inner one, sitting on bus 1, claims bus 2. A
  // cycle for 2:0.0 has to pass both, so lowering the outer subordinate to 1 hides the function
  // although the inner bridge is unchanged.
  BoardConfig config = Topology();
  config.pci.bridges[0].subordinateBus = 2;
  PciBridgeConfig inner;
  inner.location = {1, 1, 0};
  inner.secondaryBus = 2;
  inner.subordinateBus = 2;
  config.pci.bridges.push_back(inner);
  config.pci.serial->location = {2, 0, 0};
  Board board(config);
  EXPECT_EQ(Ecam(board, 1, 1, 0x0A, 2), 0x0604u);
  EXPECT_EQ(Ecam(board, 2, 0, 0x00), 0xBBBBAAAAu);
  EcamWrite(board, 0, 28, 0x1A, 1, 1);  // the outer bridge stops claiming bus 2
  EXPECT_EQ(Ecam(board, 2, 0, 0x00), 0xFFFFFFFFu);
}

TEST(PciTopology, BridgeWindowRegistersKeepTheirFormat) {
  Board board(Topology());
  EXPECT_EQ(Ecam(board, 0, 28, 0x1C, 2), 0x2121u) << "32-bit I/O type nibbles";
  // All ones come back as 0xF1F1: in both bytes the address nibble takes the write while the type
  // nibble stays 1. The memory window register below behaves alike, except that its low nibbles
  // read 0.
  EcamWrite(board, 0, 28, 0x1C, 0xFFFF, 2);
  EXPECT_EQ(Ecam(board, 0, 28, 0x1C, 2), 0xF1F1u);
  EcamWrite(board, 0, 28, 0x30, 0x00010002);
  EXPECT_EQ(Ecam(board, 0, 28, 0x30), 0x00010002u);
  EcamWrite(board, 0, 28, 0x20, 0xFFFFFFFF);
  EXPECT_EQ(Ecam(board, 0, 28, 0x20), 0xFFF0FFF0u);

  BoardConfig sixteenBit = Topology();
  // Type nibble 0 declares a 16-bit I/O window, so the register for the upper address halves does
  // not exist: writes to it are dropped and it reads 0.
  sixteenBit.pci.bridges[0].ioBase = 0x20;
  sixteenBit.pci.bridges[0].ioLimit = 0x20;
  Board other(sixteenBit);
  EcamWrite(other, 0, 28, 0x30, 0x00010002);
  EXPECT_EQ(Ecam(other, 0, 28, 0x30), 0u) << "16-bit I/O: no upper registers";
}

TEST(PciTopology, BarSizesByItsWritableBits) {
  Board board(Topology());
  EXPECT_EQ(Ecam(board, 1, 0, 0x10), 0x00000001u) << "empty I/O BAR";
  // Standard BAR sizing: write all ones and see which bits stick. For 8 bytes, bits 31:3 do, and
  // bit 0 stays 1 to mark I/O, giving 0xFFFFFFF9. Masking the flag bits, inverting and adding one
  // gives back 8.
  EcamWrite(board, 1, 0, 0x10, 0xFFFFFFFF);
  EXPECT_EQ(Ecam(board, 1, 0, 0x10), 0xFFFFFFF9u);
  EXPECT_EQ(Ecam(board, 1, 0, 0x14), 0u);

  BoardConfig memory = Topology();
  memory.pci.serial->memoryBar = true;
  memory.pci.serial->barSize = 0x1000;
  Board other(memory);
  // A 0x1000-byte memory BAR keeps bits 31:12. The type bits read 0, which marks a 32-bit,
  // non-prefetchable memory BAR.
  EcamWrite(other, 1, 0, 0x10, 0xFFFFFFFF);
  EXPECT_EQ(Ecam(other, 1, 0, 0x10), 0xFFFFF000u);
}

TEST(PciTopology, PowerManagementCapability) {
  Board board(Topology());
  EXPECT_EQ(Ecam(board, 1, 0, 0x06, 2) & 0x0010, 0x0010u) << "capability list";
  EXPECT_EQ(Ecam(board, 1, 0, 0x34, 1), 0x40u);
  EXPECT_EQ(Ecam(board, 1, 0, 0x40, 1), 0x01u) << "power-management capability id";
  EXPECT_EQ(Ecam(board, 1, 0, 0x44, 2), 0x000Bu) << "D3hot, No_Soft_Reset";
  // The value works out to 0x0008: the power state bits 1:0 become 0 for D0 while bit 3 is written
  // back as it was read.
  EcamWrite(board, 1, 0, 0x44, 0xFFFC & 0x000B, 2);
  WaitPastRecovery(board);
  EXPECT_EQ(Ecam(board, 1, 0, 0x44, 2) & 0x3, 0u);
  EXPECT_EQ(Ecam(board, 0, 28, 0x34, 1), 0x80u);
  EXPECT_EQ(Ecam(board, 0, 28, 0x84, 2) & 0x3, 0u);
}

// A change to D0 is answered only once its recovery time has passed: no
// configuration read or write, and nothing through a bridge, before then.
struct RecoveryCase {
  // The times are those the power-management specification gives software to wait: 10 ms from
  // D3hot, 200 us from D2 and none from D1.
  const char* name;
  std::uint8_t from;      // power state before the change to D0
  std::uint64_t recovery;  // picoseconds
};

TEST(PciTopology, FunctionsBackInD0AnswerOnlyAfterTheirRecoveryTime) {
  const RecoveryCase cases[] = {
      {"D3hot", 3, kRecoveryFromD3hot},
      {"D2", 2, 200'000'000},
      {"D1", 1, 0},
  };
  for (const RecoveryCase& c : cases) {
    SCOPED_TRACE(c.name);
    BoardConfig config = Topology();
    config.pci.bridges[0].powerState = c.from;
    config.pci.serial->powerState = 0;
    Board board(config);
    EcamWrite(board, 0, 28, 0x84, 0x0000, 2);
    // Recovery is counted from the completion of the power write, so the time is taken after that
    // access has been charged.
    const std::uint64_t changed = board.NowPicoseconds();
    if (c.recovery != 0) {
      EXPECT_EQ(Ecam(board, 0, 28, 0x00), 0xFFFFFFFFu) << "the bridge itself";
      EXPECT_EQ(Ecam(board, 1, 0, 0x00), 0xFFFFFFFFu) << "the function behind it";
      EcamWrite(board, 0, 28, 0x04, 0x0001, 2);
      // Places the next read so that it completes one picosecond before recovery ends. For D2 the
      // three accesses above have used 300'000 ps, so the clock advances 200'000'000 - 300'000 -
      // 100'000 - 1 = 199'599'999 ps, and the read's own 100'000 ps brings it to 199'999'999.
      board.AddGuestInstructions(changed + c.recovery - board.NowPicoseconds() - kMmioCost - 1);
      EXPECT_EQ(Ecam(board, 0, 28, 0x04, 2), 0xFFFFu) << "a picosecond early";
    }
    // This read costs another kMmioCost and so lands past the end of recovery. In the D1 row no
    // early write was sent; there the point is that the bridge answers at the very next access.
    EXPECT_EQ(Ecam(board, 0, 28, 0x04, 2) & 0x0001, 0u) << "the early command write was lost";
    EXPECT_EQ(Ecam(board, 1, 0, 0x00), 0xBBBBAAAAu);
  }
}

// No_Soft_Reset clear: leaving D3hot resets the configuration, of the UART
// (command, BAR, its 16550's FIFOs) and of a bridge (bus numbers, windows,
// command). Set: everything is kept.
TEST(PciTopology, LeavingD3hotWithoutNoSoftResetLosesTheConfiguration) {
  for (bool noSoftReset : {true, false}) {
    SCOPED_TRACE(noSoftReset ? "No_Soft_Reset set" : "No_Soft_Reset clear");
    BoardConfig config = Topology();
    config.pci.bridges[0].powerState = 3;
    config.pci.bridges[0].noSoftReset = noSoftReset;
    config.pci.serial->noSoftReset = noSoftReset;
    config.pci.serial->uart.fifoEnabled = true;
    Board board(config);
    EXPECT_EQ(Ecam(board, 1, 0, 0x44, 2) & 0x0008, noSoftReset ? 0x0008u : 0u);
    // Both functions are still in D3hot here and still accept configuration writes. That gives the
    // later reset something to lose.
    EcamWrite(board, 1, 0, 0x10, kSerialIo);
    EcamWrite(board, 1, 0, 0x04, 0x0001, 2);
    // The UART is woken before the bridge: once the bridge starts its own recovery, nothing behind
    // it can be reached. The single wait afterwards starts at the later of the two changes and so
    // covers both.
    EcamWrite(board, 1, 0, 0x44, 0x0000, 2);
    EcamWrite(board, 0, 28, 0x04, 0x0001, 2);
    EcamWrite(board, 0, 28, 0x84, 0x0000, 2);
    WaitPastRecovery(board);

    EXPECT_EQ(Ecam(board, 0, 28, 0x04, 2) & 0x0001, noSoftReset ? 1u : 0u);
    EXPECT_EQ(Ecam(board, 0, 28, 0x18), noSoftReset ? 0x00010100u : 0u) << "bus numbers";
    // A reset clears the address nibbles but not the read-only type nibbles, hence 0x0101 rather
    // than 0.
    EXPECT_EQ(Ecam(board, 0, 28, 0x1C, 2), noSoftReset ? 0x2121u : 0x0101u) << "I/O window, type kept";
    if (noSoftReset) {
      EXPECT_EQ(Ecam(board, 1, 0, 0x10), kSerialIo | 1u);
      EXPECT_EQ(Ecam(board, 1, 0, 0x04, 2) & 0x0001, 1u);
      EXPECT_EQ(board.IoRead(kSerialIo + 2, 1) & 0xC0, 0xC0u) << "FIFOs kept";
    } else {
      EXPECT_EQ(Ecam(board, 1, 0, 0x00), 0xFFFFFFFFu) << "bus 1 behind an unnumbered bridge";
      // Taken from the board directly, because the bridge has lost its bus numbers and no
      // configuration cycle can reach the UART.
      const PciFunctionRegisters uart = *board.PciSerialRegisters();
      EXPECT_EQ(uart.barAddress, 0u);
      EXPECT_EQ(uart.command, 0u);
      // Bus numbers have to be restored first, since the UART's BAR and command writes below
      // travel through the bridge. The window and the two command registers then reopen the I/O
      // path needed to read the 16550.
      EcamWrite(board, 0, 28, 0x18, 0x00010100);
      EcamWrite(board, 0, 28, 0x1C, 0x2121, 2);
      EcamWrite(board, 0, 28, 0x04, 0x0001, 2);
      EcamWrite(board, 1, 0, 0x10, kSerialIo);
      EcamWrite(board, 1, 0, 0x04, 0x0001, 2);
      EXPECT_EQ(board.IoRead(kSerialIo + 2, 1) & 0xC0, 0u) << "the 16550's FIFOs are off after its reset";
    }
  }
}

// One way to break the decode path: undo is run on a board whose UART already answers and should
// change a single stage, so that a failure points at that stage.
struct GateCase {
  const char* name;
  std::function<void(Board&)> undo;  // applied after a full bring-up
};

// GoogleTest finds this overload through the argument's namespace and prints the case name instead
// of the raw bytes of the struct.
void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

class PciSerialDecode : public ::testing::TestWithParam<GateCase> {};

TEST_P(PciSerialDecode, RegistersAnswerOnlyWhenEveryStageDecodes) {
  Board board(Topology());
  // Checked before the bring-up as well, so that the later success is known to come from the steps
  // in BringUp and not from the starting configuration.
  EXPECT_FALSE(SerialAnswers(board, kSerialIo));
  BringUp(board);
  ASSERT_TRUE(SerialAnswers(board, kSerialIo));
  GetParam().undo(board);
  EXPECT_FALSE(SerialAnswers(board, kSerialIo));
}

// Command value 0x0002 leaves memory decoding on and I/O decoding off, so it closes the I/O BAR
// without clearing the whole register. D1 is listed beside D3 because any state other than D0
// stops the registers from answering. The last lambda turns the case name into the test's suffix,
// so names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, PciSerialDecode,
    ::testing::Values(GateCase{"DeviceIoDecodeOff", [](Board& b) { EcamWrite(b, 1, 0, 0x04, 0x0002, 2); }},
                      GateCase{"DeviceInD3", [](Board& b) { EcamWrite(b, 1, 0, 0x44, 0x0003, 2); }},
                      GateCase{"DeviceInD1", [](Board& b) { EcamWrite(b, 1, 0, 0x44, 0x0001, 2); }},
                      GateCase{"BridgeIoForwardingOff", [](Board& b) { EcamWrite(b, 0, 28, 0x04, 0, 2); }},
                      GateCase{"BridgeInD3", [](Board& b) { EcamWrite(b, 0, 28, 0x84, 0x0003, 2); }},
                      GateCase{"BarOutsideBridgeWindow", [](Board& b) { EcamWrite(b, 1, 0, 0x10, 0x3000); }},
                      GateCase{"BarEmptied", [](Board& b) { EcamWrite(b, 1, 0, 0x10, 0); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PciTopology, PciSerialTextIsTheThirdUart) {
  Board board(Topology());
  BringUp(board);
  EXPECT_EQ(board.UartCount(), 3u);
  // Leaves the divisor latch bit clear, so that the later write to offset 0 is sent as data and
  // not taken as the divisor's low byte.
  board.IoWrite(kSerialIo + 3, 1, 0x03);
  board.IoWrite(kSerialIo + 2, 1, 0x01);
  EXPECT_EQ(board.IoRead(kSerialIo + 2, 1) & 0xC0, 0xC0u);
  board.IoWrite(kSerialIo, 1, 'P');
  EXPECT_EQ(board.UartText(kUartPci), "P");
  EXPECT_EQ(board.UartText(kUartComA), "");
}

// A memory BAR with 32-bit registers (stride 4): the region appears in the
// layout once programmed; the register's value is the low byte.
TEST(PciTopology, MemoryBarWithStrideFourAndLayoutVersion) {
  BoardConfig config = Topology();
  config.pci.serial->memoryBar = true;
  config.pci.serial->barSize = 0x1000;
  config.pci.serial->registerStride = 4;
  Board board(config);
  // The BAR is still empty, so these two regions belong to the rest of the board; the serial
  // region joins them when the BAR is programmed.
  EXPECT_EQ(board.MmioRegions().size(), 2u);
  const std::uint64_t version = board.MmioLayoutVersion();

  EcamWrite(board, 1, 0, 0x44, 0x0000, 2);
  WaitPastRecovery(board);
  // Lies within the bridge's memory window 0xA0000000-0xA00FFFFF. The region shows up in the
  // layout now, before either command register enables memory decoding.
  EcamWrite(board, 1, 0, 0x10, 0xA0001000);
  EXPECT_NE(board.MmioLayoutVersion(), version);
  EXPECT_EQ(board.MmioRegions().back(), (MemoryRegion{0xA0001000, 0x1000}));
  EcamWrite(board, 1, 0, 0x04, 0x0002, 2);
  EcamWrite(board, 0, 28, 0x04, 0x0002, 2);

  const std::uint64_t base = 0xA0001000;
  // Register 7 sits at byte offset 0x1C. Plain offset 7 falls between register 1 at 4 and register
  // 2 at 8, where the device still claims the cycle and answers 0, unlike the all ones of an
  // undecoded read.
  board.MmioWrite(base + 7 * 4, 4, 0x5A);
  EXPECT_EQ(board.MmioRead(base + 7 * 4, 4), 0x5Au);
  EXPECT_EQ(board.MmioRead(base + 7, 1), 0u) << "between strided registers";
  board.MmioWrite(base + 0, 4, 'M');
  EXPECT_EQ(board.UartText(kUartPci), "M");
  EXPECT_EQ(board.MmioRead(base + 5 * 4, 4) & 0x20, 0x20u);

  // Sets base and limit to 0xB000, a window of 0xB0000000-0xB00FFFFF. The BAR and both command
  // registers are untouched, so the bridge alone now stops the access.
  EcamWrite(board, 0, 28, 0x20, 0xB000B000);  // memory window moves away
  EXPECT_EQ(board.MmioRead(base + 7 * 4, 4), 0xFFFFFFFFu);
}

struct BadConfigCase {
  const char* name;
  std::function<void(BoardConfig&)> spoil;
  const char* field;  // the message starts with this
};

void PrintTo(const BadConfigCase& c, std::ostream* os) { *os << c.name; }

class BoardConfigCheck : public ::testing::TestWithParam<BadConfigCase> {};

TEST_P(BoardConfigCheck, NamesTheBadField) {
  BoardConfig config = Topology();
  // The unspoiled configuration has to pass first; otherwise the problem reported below might come
  // from Topology and not from the case.
  ASSERT_EQ(ValidateBoardConfig(config), std::nullopt);
  GetParam().spoil(config);
  const auto problem = ValidateBoardConfig(config);
  ASSERT_TRUE(problem.has_value());
  // rfind with position 0 can match only at the start, so this is a prefix test: the field name
  // must open the message, and the text after it is free.
  EXPECT_EQ(problem->rfind(GetParam().field, 0), 0u) << *problem;
  EXPECT_THROW(Board{config}, std::invalid_argument);
}

// The spoiled values sit close to valid ones. Stride 4 needs 8 x 4 = 32 bytes but the BAR has 8;
// 0x88000000 falls inside the configuration window that starts at 0x80000000; I/O limit 0x20 keeps
// the address but has type nibble 0 against the base's 1. Each case should break one rule only,
// since the check expects that field's message.
INSTANTIATE_TEST_SUITE_P(
    Table, BoardConfigCheck,
    ::testing::Values(BadConfigCase{"WindowAbove4GiB", [](BoardConfig& c) { c.registerWindowBar = 0xFF800000; },
                                    "register_window_bar"},
                      BadConfigCase{"WindowOverPcieWindow", [](BoardConfig& c) { c.registerWindowBar = 0x88000000; },
                                    "register_window_bar"},
                      BadConfigCase{"BarSizeNotPowerOfTwo", [](BoardConfig& c) { c.pci.serial->barSize = 12; },
                                    "pci.serial.bar_size"},
                      BadConfigCase{"StrideTooWide", [](BoardConfig& c) { c.pci.serial->registerStride = 4; },
                                    "pci.serial.register_stride"},
                      BadConfigCase{"PmcsrMisaligned", [](BoardConfig& c) { c.pci.serial->pmcsrOffset = 0x46; },
                                    "pci.serial.pmcsr_offset"},
                      BadConfigCase{"SerialBehindNoBridge", [](BoardConfig& c) { c.pci.serial->location.bus = 3; },
                                    "pci.serial.location: bus"},
                      BadConfigCase{"BridgeSecondaryZeroWithoutBehindBus",
                                    [](BoardConfig& c) { c.pci.bridges[0].secondaryBus = 0; },
                                    "pci.bridges[0].behind_bus"},
                      BadConfigCase{"BridgeOnUnreachableBus", [](BoardConfig& c) { c.pci.bridges[0].location.bus = 7; },
                                    "pci.bridges[0].location: bus"},
                      BadConfigCase{"BridgeOnTheLpcBridge",
                                    [](BoardConfig& c) {
                                      // 0:31.0 is the function that EnableLpcDecode programs, so a
                                      // bridge placed there would collide with it.
                                      c.pci.bridges[0].location = {0, 31, 0};
                                    },
                                    "pci.bridges[0].location"},
                      BadConfigCase{"IoTypeNibblesDiffer", [](BoardConfig& c) { c.pci.bridges[0].ioLimit = 0x20; },
                                    "pci.bridges[0].io_base/io_limit"},
                      BadConfigCase{"DeviceAbove31", [](BoardConfig& c) { c.pci.serial->location.device = 32; },
                                    "pci.serial.location: device 32"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::emu::test
