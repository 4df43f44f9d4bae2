// Shared set-up for the installer's tests: a fake firmware with the ACPI
// Table and Config Database protocols, the boot-services globals captured
// from it, and a recording debug library.
#pragma once

#include <Tests/Support/DebugLibRecorder/DebugRecorder.h>
#include <Tests/Support/FirmwareDouble/FakeFirmware.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qv::test {

inline const EFI_GUID kBoard14TableFile = GuidFromText("0A6A8929-E21C-4293-883B-425EB8013A2D");
inline const EFI_GUID kBoard15TableFile = GuidFromText("0A6A8928-E21B-4292-883B-425EB8013A2C");
inline const EFI_GUID kOtherFile = GuidFromText("6D3A1B6E-0000-4C1A-9E5B-2F07C1D44A10");

inline constexpr std::size_t kChecksumOffset = 9;

// An ACPI table of `length` bytes: signature, Length, a given Checksum byte,
// and a fill derived from `seed` so tables differ.
std::vector<std::uint8_t> MakeTable(const char (&signature)[5], UINT32 length, std::uint8_t checksum,
                                    std::uint8_t seed);
// The byte sum of a buffer, modulo 256.
std::uint8_t ByteSum(const std::vector<std::uint8_t>& bytes);
// A raw section holding `bytes`.
FakeSection Raw(std::vector<std::uint8_t> bytes);

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Only the ACPI Table and Config Database protocols; no volume yet.
  void AddProtocols();
  // One volume with one file of these sections.
  EFI_HANDLE AddFileVolume(const EFI_GUID& name, std::vector<FakeSection> sections);
  EFI_STATUS Run();

  std::vector<MessageRecord> MessagesAt(UINTN level) const;
  std::vector<std::string> AssertTexts() const;

  FakeFirmware fw_;
};

}  // namespace qv::test
