/*
 * Builds the ACPI tables and firmware volumes that the installer's tests feed in, and sorts what
 * the recorder and the fake firmware saw. SetUp clears the recorder and the driver's globals, then
 * captures the boot services from the fake firmware, so a test can arrange protocols and volumes
 * and call Run. TearDown resets the globals again, so that none of them still refers to a firmware
 * that is destroyed with the fixture.
 */
#include "InstallerFixture.h"

#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiBootServicesTableLib/UefiBootServicesTableLibReset.h>
#include <Quorvalin/Quorvalin.h>
#include <Quorvalin/QuorvalinReset.h>

#include <cstring>

namespace qv::test {

// The length must be at least 10, since offset 9 is written. Signature, Length and checksum go in
// after the fill because they overwrite parts of it.
std::vector<std::uint8_t> MakeTable(const char (&signature)[5], UINT32 length, std::uint8_t checksum,
                                    std::uint8_t seed) {
  std::vector<std::uint8_t> table(length);
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i] = static_cast<std::uint8_t>(seed + i * 7);
  }
  std::memcpy(table.data(), signature, 4);
  std::memcpy(table.data() + 4, &length, sizeof length);
  table[kChecksumOffset] = checksum;
  return table;
}

std::uint8_t ByteSum(const std::vector<std::uint8_t>& bytes) {
  std::uint8_t sum = 0;
  for (std::uint8_t byte : bytes) {
    sum = static_cast<std::uint8_t>(sum + byte);
  }
  return sum;
}

FakeSection Raw(std::vector<std::uint8_t> bytes) { return {EFI_SECTION_RAW, std::move(bytes)}; }

void InstallerTest::SetUp() {
  ResetDebugRecorder();
  QuorvalinResetForTest();
  UefiBootServicesTableLibResetForTest();
  CaptureBootServices(fw_.ImageHandle(), fw_.SystemTable());
}

void InstallerTest::TearDown() {
  UefiBootServicesTableLibResetForTest();
  QuorvalinResetForTest();
}

void InstallerTest::AddProtocols() {
  fw_.InstallAcpiTableProtocol();
  fw_.InstallConfigDatabase();
}

EFI_HANDLE InstallerTest::AddFileVolume(const EFI_GUID& name, std::vector<FakeSection> sections) {
  return fw_.AddVolume({{FakeFile{name, EFI_FV_FILETYPE_FREEFORM, std::move(sections)}}});
}

EFI_STATUS InstallerTest::Run() {
  // Calls made before this point are dropped, so expected logs start with the installer's own
  // first call.
  fw_.ClearCallLog();
  // The installer ignores both arguments; pass values it must not need.
  return InstallBoardAcpiTables(nullptr, nullptr);
}

std::vector<MessageRecord> InstallerTest::MessagesAt(UINTN level) const {
  std::vector<MessageRecord> result;
  for (const MessageRecord& message : RecordedMessages()) {
    if (message.level == level) {
      result.push_back(message);
    }
  }
  return result;
}

std::vector<std::string> InstallerTest::AssertTexts() const {
  std::vector<std::string> texts;
  for (const AssertRecord& record : RecordedAsserts()) {
    texts.push_back(record.description);
  }
  return texts;
}

}  // namespace qv::test
