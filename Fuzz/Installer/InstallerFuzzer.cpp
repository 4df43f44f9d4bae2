// InstallBoardAcpiTables over arbitrary section contents and volume
// layouts, on the firmware double.
//
// Input: a failure-injection byte (mostly none; else one call of one
// firmware service fails, with its ordinal and status from the next bytes);
// a byte choosing which protocols are present; the number of volumes (0..4),
// and for each its files (0..4): a name (mostly the board-14 table file,
// else the board-15 file or 16 bytes of input), a file type that holds
// sections and its
// sections (0..8): a type (mostly raw) and contents of one of four shapes —
// a table whose Length fits (possibly with bytes beyond it), a section
// shorter than the Length and Checksum fields, a Length of any value, or a
// Length just past the section's end.
//
// Properties, always: no pool buffer is left live (every section buffer and
// the handle buffer are freed), no double or foreign free, no call of a
// service the driver does not use; ASan sees every access beyond a section
// buffer, since the double hands out exactly sized blocks. Without an
// injected failure, also: the tables installed are, in order, the raw
// sections of the first board-14 file of the first volume holding one, up
// to the first that the ACPI Table protocol refuses, each its section's
// first Length bytes with a checksum that sums to 0; a section shorter than
// 10 bytes or than its Length is reported with "Size >= TableSize" and
// skipped; the status is EFI_SUCCESS when a volume holds the file and an
// error otherwise.
#include <IndustryStandard/Acpi.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/FirmwareVolume2.h>
#include <Uefi.h>

#include "Fuzz/Support/ByteReader.h"
#include "Fuzz/Support/Finding.h"
#include "Quorvalin/Quorvalin.h"
#include "Quorvalin/QuorvalinReset.h"
#include "Tests/Support/DebugLibRecorder/DebugRecorder.h"
#include "Tests/Support/FirmwareDouble/FakeFirmware.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using qv::fuzz::ByteReader;
using qv::test::FakeFile;
using qv::test::FakeFirmware;
using qv::test::FakeSection;
using qv::test::FakeVolume;

constexpr std::size_t kMaxVolumes = 4;
constexpr std::size_t kMaxFiles = 4;
constexpr std::size_t kMaxSections = 8;
constexpr std::size_t kLengthOffset = offsetof(EFI_ACPI_DESCRIPTION_HEADER, Length);
constexpr std::size_t kChecksumOffset = offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum);
constexpr std::size_t kFieldsSize = kChecksumOffset + 1;
// The ACPI Table protocol double refuses tables shorter than their header.
constexpr std::size_t kAcpiHeaderSize = sizeof(EFI_ACPI_DESCRIPTION_HEADER);

const EFI_GUID kBoard14File = {0x0A6A8929, 0xE21C, 0x4293, {0x88, 0x3B, 0x42, 0x5E, 0xB8, 0x01, 0x3A, 0x2D}};
const EFI_GUID kBoard15File = {0x0A6A8928, 0xE21B, 0x4292, {0x88, 0x3B, 0x42, 0x5E, 0xB8, 0x01, 0x3A, 0x2C}};

const char* const kInjectable[] = {"LocateProtocol", "LocateHandleBuffer", "HandleProtocol",
                                   "ReadFile",       "ReadSection",        "InstallAcpiTable"};
constexpr EFI_STATUS kInjectedStatus[] = {EFI_NOT_FOUND, EFI_DEVICE_ERROR, EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER};

void PutLength(std::vector<std::uint8_t>& bytes, UINT32 length) {
  std::memcpy(bytes.data() + kLengthOffset, &length, sizeof length);
}

std::vector<std::uint8_t> SectionContents(ByteReader& input) {
  std::vector<std::uint8_t> bytes;
  auto fill = [&](std::size_t size) {
    auto raw = input.Bytes(size);
    bytes.assign(raw.begin(), raw.end());
    bytes.resize(size, 0);
  };
  switch (input.Below(4)) {
    case 0: {  // a table that fits, possibly with bytes beyond its Length
      std::size_t length = kAcpiHeaderSize + input.U8();
      std::size_t beyond = input.Below(16) < 12 ? 0 : input.U8() % 16;
      fill(length + beyond);
      PutLength(bytes, static_cast<UINT32>(length));
      break;
    }
    case 1:  // too short for Length and Checksum
      fill(input.Below(kFieldsSize));
      break;
    case 2: {  // any Length
      fill(kFieldsSize + input.U8());
      PutLength(bytes, input.U32());
      break;
    }
    default: {  // Length just past the end
      fill(kFieldsSize + input.U8());
      PutLength(bytes, static_cast<UINT32>(bytes.size() + 1 + input.Below(8)));
      break;
    }
  }
  return bytes;
}

FakeFile MakeFile(ByteReader& input) {
  FakeFile file;
  switch (input.Below(4)) {
    case 0:
    case 1: file.name = kBoard14File; break;
    case 2: file.name = kBoard15File; break;
    default: {
      auto raw = input.Bytes(sizeof file.name);
      std::memcpy(&file.name, raw.data(), raw.size());
      break;
    }
  }
  // File types whose contents are sections (a raw file has none: PI 1.8
  // Vol. 3, 2.1.4.1); the double builds a real volume.
  static constexpr EFI_FV_FILETYPE kApplicationFile = 0x09;  // EFI_FV_FILETYPE_APPLICATION
  static constexpr EFI_FV_FILETYPE kSectionedTypes[] = {EFI_FV_FILETYPE_FREEFORM, EFI_FV_FILETYPE_DRIVER,
                                                        kApplicationFile};
  file.type = kSectionedTypes[input.Below(3)];
  std::size_t sections = input.Below(kMaxSections + 1);
  for (std::size_t i = 0; i < sections; ++i) {
    FakeSection section;
    switch (input.Below(8)) {
      case 5:
        // Any leaf type; the encapsulation types would be opened, not read.
        section.type = input.U8();
        if (section.type == EFI_SECTION_COMPRESSION || section.type == EFI_SECTION_GUID_DEFINED) {
          section.type = EFI_SECTION_RAW;
        }
        break;
      case 6: section.type = EFI_SECTION_FREEFORM_SUBTYPE_GUID; break;
      case 7: section.type = EFI_SECTION_USER_INTERFACE; break;
      default: section.type = EFI_SECTION_RAW; break;
    }
    section.bytes = SectionContents(input);
    file.sections.push_back(std::move(section));
  }
  return file;
}

struct Expected {
  bool found = false;                             // some volume holds the file
  std::vector<std::vector<std::uint8_t>> tables;  // as installed, checksum fixed
  std::size_t sizeAsserts = 0;                    // "Size >= TableSize"
  bool installRefused = false;                    // ended by an ASSERT_EFI_ERROR
  std::size_t sectionsRead = 0;                   // "Reading tables from Storage files"
};

Expected Model(const std::vector<FakeVolume>& volumes) {
  Expected expected;
  const FakeFile* file = nullptr;
  for (const FakeVolume& volume : volumes) {
    auto it = std::find_if(volume.files.begin(), volume.files.end(),
                           [](const FakeFile& f) { return qv::test::SameGuid(f.name, kBoard14File); });
    if (it != volume.files.end()) {
      file = &*it;
      break;
    }
  }
  if (file == nullptr) {
    return expected;
  }
  expected.found = true;
  for (const FakeSection& section : file->sections) {
    if (section.type != EFI_SECTION_RAW) {
      continue;
    }
    ++expected.sectionsRead;
    UINT32 length = 0;
    if (section.bytes.size() >= kFieldsSize) {
      std::memcpy(&length, section.bytes.data() + kLengthOffset, sizeof length);
    }
    if (section.bytes.size() < kFieldsSize || length > section.bytes.size()) {
      ++expected.sizeAsserts;
      continue;
    }
    if (length < kAcpiHeaderSize) {
      expected.installRefused = true;
      break;
    }
    std::vector<std::uint8_t> table(section.bytes.begin(), section.bytes.begin() + length);
    table[kChecksumOffset] = 0;
    std::uint8_t sum = 0;
    for (std::uint8_t byte : table) {
      sum = static_cast<std::uint8_t>(sum + byte);
    }
    table[kChecksumOffset] = static_cast<std::uint8_t>(0x100 - sum);
    expected.tables.push_back(std::move(table));
  }
  return expected;
}

std::size_t CountAsserts(const std::string& description) {
  const auto& asserts = qv::test::RecordedAsserts();
  return std::count_if(asserts.begin(), asserts.end(), [&](const auto& a) { return a.description == description; });
}

std::size_t CountMessages(const std::string& text) {
  const auto& messages = qv::test::RecordedMessages();
  return std::count_if(messages.begin(), messages.end(), [&](const auto& m) { return m.text == text; });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qv::fuzz::AbortOnTestFailures();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader input(data, size);
  std::uint8_t injection = input.U8();
  std::optional<std::size_t> injected;
  unsigned injectedNth = 0;
  EFI_STATUS injectedStatus = EFI_SUCCESS;
  if (injection % 16 >= 10) {
    injected = injection % 16 - 10;
    injectedNth = 1 + input.Below(4);
    injectedStatus = kInjectedStatus[input.Below(std::size(kInjectedStatus))];
  }
  std::uint8_t protocols = input.U8() % 8;
  bool haveAcpiTable = protocols != 6;
  bool haveConfigDatabase = protocols != 7;

  std::vector<FakeVolume> volumes(input.Below(kMaxVolumes + 1));
  for (FakeVolume& volume : volumes) {
    std::size_t files = input.Below(kMaxFiles + 1);
    for (std::size_t i = 0; i < files; ++i) {
      volume.files.push_back(MakeFile(input));
    }
  }

  qv::test::ResetDebugRecorder();
  QuorvalinResetForTest();
  FakeFirmware firmware;
  if (haveAcpiTable) {
    firmware.InstallAcpiTableProtocol();
  }
  if (haveConfigDatabase) {
    firmware.InstallConfigDatabase();
  }
  for (const FakeVolume& volume : volumes) {
    firmware.AddVolume(volume);
  }
  if (injected) {
    firmware.FailCall(kInjectable[*injected], injectedNth, injectedStatus);
  }
  gImageHandle = firmware.ImageHandle();
  gST = firmware.SystemTable();
  gBS = firmware.BootServices();

  EFI_STATUS status = InstallBoardAcpiTables(gImageHandle, gST);

  FUZZ_CHECK(firmware.LivePoolBuffers() == 0, "%zu pool buffer(s) left live", firmware.LivePoolBuffers());
  for (const auto& table : firmware.InstalledTables()) {
    FUZZ_CHECK(table.checksumValid, "a table of %llu bytes was installed with a wrong checksum",
               static_cast<unsigned long long>(table.size));
  }

  if (!injected && haveAcpiTable && haveConfigDatabase) {
    Expected expected = Model(volumes);
    FUZZ_CHECK(expected.found ? status == EFI_SUCCESS : EFI_ERROR(status), "status 0x%llx with the table file %s",
               static_cast<unsigned long long>(status), expected.found ? "present" : "absent");
    const auto& installed = firmware.InstalledTables();
    FUZZ_CHECK(installed.size() == expected.tables.size(), "%zu tables installed, expected %zu", installed.size(),
               expected.tables.size());
    for (std::size_t i = 0; i < installed.size(); ++i) {
      FUZZ_CHECK(installed[i].bytes == expected.tables[i], "table %zu differs from its section", i);
    }
    FUZZ_CHECK(CountAsserts("Size >= TableSize") == expected.sizeAsserts,
               "%zu \"Size >= TableSize\" reports, expected %zu", CountAsserts("Size >= TableSize"),
               expected.sizeAsserts);
    FUZZ_CHECK(CountAsserts("!EFI_ERROR (Status)") == (expected.installRefused ? 1u : 0u),
               "ASSERT_EFI_ERROR reports do not match the refused install");
    FUZZ_CHECK(CountMessages("Reading tables from Storage files") == expected.sectionsRead,
               "%zu sections read, expected %zu", CountMessages("Reading tables from Storage files"),
               expected.sectionsRead);
  } else {
    FUZZ_CHECK(haveAcpiTable && haveConfigDatabase ? true : EFI_ERROR(status), "status 0x%llx with a protocol missing",
               static_cast<unsigned long long>(status));
  }

  gImageHandle = nullptr;
  gST = nullptr;
  gBS = nullptr;
  return 0;
}
