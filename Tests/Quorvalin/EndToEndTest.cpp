// The whole driver, host-linked with its real libraries: the image entry on
// a fake firmware holding the board's table file, and a modelled board with
// the LPC decode, the Super I/O, both UARTs and CMOS. What the UARTs receive
// is the driver's serial output as a person on either console would see it.
#include <Library/DebugLib.h>
#include <Library/HostSeams.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Protocol/DebugMask.h>

#include <gmock/gmock.h>

#include <cstring>
#include <optional>

#include "Library/PrintLevel/PrintLevelTestSeam.h"
#include "Library/UefiBootServicesTableLib/UefiBootServicesTableLibReset.h"
#include "Library/UefiDriverEntryPoint/DriverEntryPointReset.h"
#include "Library/UefiRuntimeServicesTableLib/UefiRuntimeServicesTableLibReset.h"
#include "Quorvalin/QuorvalinReset.h"
#include "Tests/Support/BoardBus/BoardBus.h"
#include "Tests/Support/FirmwareDouble/FakeFirmware.h"

namespace qv::test {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

const EFI_GUID kBoard14TableFile = GuidFromText("0A6A8929-E21C-4293-883B-425EB8013A2D");
// The message carries no line ending, so several prints run together on the console; the first
// test expects three copies back to back for three tables.
const std::string kReading = "Reading tables from Storage files";
// A regular expression, since the source line number in the report may change; the brackets, dots
// and parentheses are escaped because they are literal text. MatchesRegex must match the whole
// string, so extra output before or after the report fails the test.
const char kInstallReport[] = "ASSERT \\[Quorvalin\\] Quorvalin\\.cpp\\([0-9]+\\): !EFI_ERROR \\(Status\\)\r\n";

// An ACPI table of `length` bytes with a wrong checksum for the driver to fix.
std::vector<std::uint8_t> Table(const char (&signature)[5], UINT32 length) {
  // The length must be at least 10, because the Checksum byte at offset 9 is written below. The
  // fill comes first, so that the signature (bytes 0 to 3), the Length (bytes 4 to 7) and the
  // checksum overwrite it.
  std::vector<std::uint8_t> bytes(length);
  for (UINT32 i = 0; i < length; ++i) {
    bytes[i] = static_cast<std::uint8_t>(i * 7 + signature[0]);
  }
  std::memcpy(bytes.data(), signature, 4);
  std::memcpy(bytes.data() + 4, &length, sizeof length);
  bytes[9] = 0x5A;
  return bytes;
}

// The hook is a plain function with no fixture to reach, so the count is a global that SetUp
// clears for each test.
int gBreakpoints = 0;
void CountBreakpoint() { ++gBreakpoints; }

class EndToEndTest : public ::testing::Test {
 protected:
  // The driver and its libraries keep state in globals that outlive a test, so they are reset
  // before the firmware is filled. The board is plugged in last, which routes the driver's
  // hardware accesses to it from then on.
  void SetUp() override {
    DriverEntryPointResetForTest();
    UefiBootServicesTableLibResetForTest();
    UefiRuntimeServicesTableLibResetForTest();
    QuorvalinResetForTest();
    PrintLevelResetForTest();
    gBreakpoints = 0;
    gHostCpuBreakpointHook = CountBreakpoint;

    firmware_.InstallAcpiTableProtocol();
    firmware_.InstallConfigDatabase();
    plugged_.emplace(board_);
  }

  void TearDown() override {
    plugged_.reset();
    gHostCpuBreakpointHook = nullptr;
  }

  // One file with three raw sections, each holding one table, so a full run installs three tables.
  // Tests that leave this call out drive the installer into its file-not-found path.
  void AddTableFile() {
    FakeFile file;
    file.name = kBoard14TableFile;
    file.sections = {{EFI_SECTION_RAW, Table("SSDT", 64)},
                     {EFI_SECTION_RAW, Table("SSDT", 80)},
                     {EFI_SECTION_RAW, Table("APIC", 44)}};
    firmware_.AddVolume({{file}});
  }

  EFI_STATUS RunImage() { return DriverImageEntry(firmware_.ImageHandle(), firmware_.SystemTable()); }

  // Gives null when the image handle has no such protocol, which is how a test sees that the
  // driver removed it.
  EFI_DEBUG_MASK_PROTOCOL* DebugMask() {
    return static_cast<EFI_DEBUG_MASK_PROTOCOL*>(
        firmware_.FindProtocol(firmware_.ImageHandle(), gEfiDebugMaskProtocolGuid));
  }

  // Both consoles get every byte; returns what the first one got.
  std::string ConsoleText() {
    qv::emu::Board& board = board_.Board();
    EXPECT_EQ(board.UartText(qv::emu::kUartComB), board.UartText(qv::emu::kUartComA)) << "the two UARTs differ";
    return board.UartText(qv::emu::kUartComA);
  }

  const std::vector<qv::emu::Signal>& Signals() { return board_.Board().Signals(); }

  // One configuration-space dword of bus 0 through mechanism #1.
  std::uint32_t ConfigDword(std::uint32_t address) {
    // The address port must be written before the data port is read. In 0x8000F880, bit 31 enables
    // the access, bits 15 to 11 select device 31, bits 10 to 8 function 0, and the low byte
    // register 0x80.
    board_.Board().IoWrite(0xCF8, 4, address);
    return static_cast<std::uint32_t>(board_.Board().IoRead(0xCFC, 4));
  }

  // A Super I/O register of a logical device, through 0x4E/0x4F.
  std::uint8_t SuperIoRegister(std::uint8_t device, std::uint8_t index) {
    qv::emu::Board& board = board_.Board();
    // Index 0x07 selects the logical device that the following register accesses refer to. Both
    // steps share the one index port, so the device has to be chosen before the wanted register's
    // index is written.
    board.IoWrite(0x4E, 1, 0x07);
    board.IoWrite(0x4F, 1, device);
    board.IoWrite(0x4E, 1, index);
    return static_cast<std::uint8_t>(board.IoRead(0x4F, 1));
  }

  FakeFirmware firmware_;
  BoardBus board_;

 private:
  // Declared after board_ so that it is destroyed first; the bus must not stay plugged into a
  // board that is gone.
  std::optional<qv::host::ScopedBus> plugged_;
};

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
