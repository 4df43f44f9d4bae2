// The fixture of the whole-driver runs: the image entry, host-linked with
// its real libraries, on a fake firmware and the emulator's board model.
#pragma once

#include <Library/DebugLib.h>
#include <Library/HostSeams.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Protocol/DebugMask.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Library/BaseDebugLibSerialPort/DebugLibHostSeams.h"
#include "Library/PrintLevel/PrintLevelTestSeam.h"
#include "Library/UefiBootServicesTableLib/UefiBootServicesTableLibReset.h"
#include "Library/UefiDriverEntryPoint/DriverEntryPointReset.h"
#include "Library/UefiRuntimeServicesTableLib/UefiRuntimeServicesTableLibReset.h"
#include "Quorvalin/QuorvalinReset.h"
#include "Tests/Support/BoardBus/BoardBus.h"
#include "Tests/Support/FirmwareDouble/FakeFirmware.h"

namespace qv::test {

inline const EFI_GUID kBoard14TableFile = GuidFromText("0A6A8929-E21C-4293-883B-425EB8013A2D");
inline const std::string kReading = "Reading tables from Storage files";

// An ACPI table of `length` bytes with a wrong checksum for the driver to fix.
inline std::vector<std::uint8_t> Table(const char (&signature)[5], UINT32 length) {
  std::vector<std::uint8_t> bytes(length);
  for (UINT32 i = 0; i < length; ++i) {
    bytes[i] = static_cast<std::uint8_t>(i * 7 + signature[0]);
  }
  std::memcpy(bytes.data(), signature, 4);
  std::memcpy(bytes.data() + 4, &length, sizeof length);
  bytes[9] = 0x5A;
  return bytes;
}

inline int gBreakpoints = 0;
inline void CountBreakpoint() { ++gBreakpoints; }

// Every message handed to the capture hook, formatted, whatever the level.
inline std::vector<std::string> gCaptured;
inline void RecordCapture(const CHAR8* message, UINTN length) { gCaptured.emplace_back(message, length); }

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DriverEntryPointResetForTest();
    UefiBootServicesTableLibResetForTest();
    UefiRuntimeServicesTableLibResetForTest();
    QuorvalinResetForTest();
    PrintLevelResetForTest();
    gBreakpoints = 0;
    gHostCpuBreakpointHook = CountBreakpoint;
    gCaptured.clear();
    gHostCaptureDebugMessageHook = RecordCapture;

    firmware_.InstallAcpiTableProtocol();
    firmware_.InstallConfigDatabase();
    plugged_.emplace(board_);
  }

  void TearDown() override {
    plugged_.reset();
    gHostCpuBreakpointHook = nullptr;
    gHostCaptureDebugMessageHook = nullptr;
  }

  void AddTableFile() {
    FakeFile file;
    file.name = kBoard14TableFile;
    file.sections = {{EFI_SECTION_RAW, Table("SSDT", 64)},
                     {EFI_SECTION_RAW, Table("SSDT", 80)},
                     {EFI_SECTION_RAW, Table("APIC", 44)}};
    firmware_.AddVolume({{file}});
  }

  EFI_STATUS RunImage() { return DriverImageEntry(firmware_.ImageHandle(), firmware_.SystemTable()); }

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
    board_.Board().IoWrite(0xCF8, 4, address);
    return static_cast<std::uint32_t>(board_.Board().IoRead(0xCFC, 4));
  }

  // A Super I/O register of a logical device, through 0x4E/0x4F.
  std::uint8_t SuperIoRegister(std::uint8_t device, std::uint8_t index) {
    qv::emu::Board& board = board_.Board();
    board.IoWrite(0x4E, 1, 0x07);
    board.IoWrite(0x4F, 1, device);
    board.IoWrite(0x4E, 1, index);
    return static_cast<std::uint8_t>(board.IoRead(0x4F, 1));
  }

  FakeFirmware firmware_;
  BoardBus board_;

 private:
  std::optional<qv::host::ScopedBus> plugged_;
};

}  // namespace qv::test
