// The tables the core builds, checked against the emulator's own layout of
// them (Emulator/Firmware/GuestLayout.h), written independently of both the
// core's and the driver's headers.
#include "CoreFixture.h"

#include <Firmware/GuestLayout.h>
#include <Guids.h>
#include <Pi/PiHob.h>
#include <TableProtection.h>

#include <cstring>

#include <zlib.h>

namespace qv::firmware::test {
namespace {

namespace layout = qv::emu::guest;

// Slots are read by byte offset rather than by member name, so the offset comes from the
// emulator's layout and a misplaced member in the core's own table types shows up as a wrong
// value. memcpy keeps the read independent of the table's type. Signatures and pointers both come
// back as plain 64-bit numbers to compare.
uint64_t Slot(const void* table, uint64_t offset) {
  uint64_t value = 0;
  std::memcpy(&value, static_cast<const uint8_t*>(table) + offset, 8);
  return value;
}

// zlib's CRC-32 is the one UEFI table headers use (reflected 0xEDB88320,
// initial and final value all ones).
uint32_t ReferenceCrc(const void* data, size_t size) {
  return static_cast<uint32_t>(crc32(0, static_cast<const Bytef*>(data), static_cast<uInt>(size)));
}

// A table's checksum is defined with its own CRC32 field counted as zero, so the four bytes are
// cleared in a copy and the live table stays as the core left it. The size has to be that of the
// whole table, not of the header alone, or the result differs from the stored value.
uint32_t HeaderCrc(const void* table, uint32_t size) {
  std::vector<uint8_t> copy(static_cast<const uint8_t*>(table), static_cast<const uint8_t*>(table) + size);
  std::memset(copy.data() + offsetof(layout::TableHeader, CRC32), 0, 4);
  return ReferenceCrc(copy.data(), copy.size());
}

TEST(Crc32Test, MatchesTheStandardCheckValueAndZlibAtEveryLength) {
  EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
  std::vector<uint8_t> bytes(300);
  // The pattern wraps at eight bits: index 0 gives 11, index 7 gives 270, stored as 14.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  for (size_t size = 1; size <= 40; ++size) {
    // Starting three bytes into the vector gives the routine a start that is off word alignment,
    // while the lengths 1 to 40 leave every possible remainder after whole words.
    EXPECT_EQ(Crc32(bytes.data() + 3, size), ReferenceCrc(bytes.data() + 3, size)) << size << " bytes";
  }
  EXPECT_EQ(Crc32(bytes.data(), bytes.size()), ReferenceCrc(bytes.data(), bytes.size()));
}

TEST_F(CoreTest, CatalogueNamesEveryTableSlotAsTheSpecificationOrdersThem) {
  for (const auto& s : contract::kServices) {
    SCOPED_TRACE(s.name);
    if (s.table == contract::ServiceTable::kBoot) {
      EXPECT_EQ(layout::kBootServiceNames[s.slot], s.name);
    } else if (s.table == contract::ServiceTable::kRuntime) {
      EXPECT_EQ(layout::kRuntimeServiceNames[s.slot], s.name);
    }
  }
}

TEST_F(CoreTest, TablesHaveTheirSignaturesHeaderChecksumsAndEverySlotFilled) {
  // The revision holds the major number in the upper 16 bits and the minor in the lower, so this
  // is 0x20064. It has to be set before Build, which makes the tables from the scenario.
  scenario.systemTableRevision = (2u << 16) | 100u;
  Build();
  EXPECT_EQ(Slot(st, 0), layout::kSystemTableSignature);
  EXPECT_EQ(Slot(bs, 0), layout::kBootServicesSignature);
  EXPECT_EQ(Slot(rt, 0), layout::kRuntimeServicesSignature);
  EXPECT_EQ(st->Hdr.Revision, (2u << 16) | 100u);
  // The sizes come from the emulator's layout, so a table of another length in the core would also
  // fail here, even if its checksum were consistent with itself.
  EXPECT_EQ(st->Hdr.CRC32, HeaderCrc(st, sizeof(layout::SystemTable)));
  EXPECT_EQ(bs->Hdr.CRC32, HeaderCrc(bs, layout::kBootServicesSize));
  EXPECT_EQ(rt->Hdr.CRC32, HeaderCrc(rt, layout::kRuntimeServicesSize));
  EXPECT_EQ(Slot(st, offsetof(layout::SystemTable, BootServices)), reinterpret_cast<uint64_t>(bs));
  EXPECT_EQ(Slot(st, offsetof(layout::SystemTable, RuntimeServices)), reinterpret_cast<uint64_t>(rt));
  for (unsigned i = 0; i < static_cast<unsigned>(layout::BootService::Count); ++i) {
    auto s = static_cast<layout::BootService>(i);
    SCOPED_TRACE(layout::kBootServiceNames[i]);
    // Two truth values are compared, which checks both directions at once: the reserved slot must
    // be zero and every other slot must not be.
    EXPECT_EQ(Slot(bs, layout::Offset(s)) == 0, s == layout::BootService::Reserved);
  }
  // The loop above would still pass if two filled slots were swapped. These two members, reached
  // by name, must therefore also be found at the layout's offsets.
  EXPECT_EQ(Slot(bs, layout::Offset(layout::BootService::AllocatePool)), reinterpret_cast<uint64_t>(bs->AllocatePool));
  EXPECT_EQ(Slot(bs, layout::Offset(layout::BootService::LocateProtocol)),
            reinterpret_cast<uint64_t>(bs->LocateProtocol));
  for (unsigned i = 0; i < static_cast<unsigned>(layout::RuntimeService::Count); ++i) {
    EXPECT_NE(Slot(rt, layout::Offset(static_cast<layout::RuntimeService>(i))), 0u) << layout::kRuntimeServiceNames[i];
  }
}

TEST_F(CoreTest, AnUnprovidedSlotReportsItsCallAndStopsTheRun) {
  // The stop handler is a lambda without captures, so the counter has to be static for it to be
  // reachable. It is then set to zero by hand because a static keeps its value when the test is
  // repeated in one process.
  static int stops;
  stops = 0;
  SetStopHandler([] { ++stops; });
  Build();
  // The handler here merely counts and returns, so control comes back through Stall and its status
  // can be checked.
  EXPECT_EQ(bs->Stall(10), EFI_UNSUPPORTED);
  EXPECT_EQ(stops, 1);
  ASSERT_EQ(Lines("unprovided").size(), 1u);
  // rfind with position 0 is a prefix test. The digits after 0x vary, so they are left out of the
  // comparison.
  EXPECT_EQ(Lines("unprovided")[0].rfind("unprovided Stall 0x", 0), 0u);
}

// The HOB list: PHIT first, the scenario's own GUID HOBs, then the
// print-level HOBs, then the end (PI 1.8 Vol. 3, 5).
TEST_F(CoreTest, HobListPutsOtherGuidHobsBeforeThePrintLevelHobs) {
  const UINT8 data[3] = {1, 2, 3};
  scenario.guidHobs[0] = GuidHobSpec{guids::kAcpiTableProtocol, ByteView{data, 3}};
  scenario.guidHobCount = 1;
  scenario.printLevelHobValue = 0x80000042;
  scenario.printLevelHobCount = 2;
  Build();
  ASSERT_EQ(st->NumberOfTableEntries, 1u);
  EXPECT_EQ(std::memcmp(&st->ConfigurationTable[0].VendorGuid, &guids::kHobList, 16), 0);
  const auto* hob = static_cast<const UINT8*>(st->ConfigurationTable[0].VendorTable);
  std::vector<std::pair<UINT16, UINT16>> seen;  // type, length
  for (;;) {
    auto header = *reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(hob);
    // The header is recorded before the end test, so the end HOB appears in the list as well. The
    // walk then advances by each HOB's own length, which must be nonzero for the loop to finish.
    seen.push_back({header.HobType, header.HobLength});
    if (header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) break;
    hob += header.HobLength;
  }
  // A GUID HOB is an 8-byte header, a 16-byte GUID and its data, padded to a multiple of 8. The
  // scenario's 3 bytes make 27, padded to 32, and an 8-byte print level makes exactly 32.
  const std::vector<std::pair<UINT16, UINT16>> expected = {{EFI_HOB_TYPE_HANDOFF, 56},
                                                           {EFI_HOB_TYPE_GUID_EXTENSION, 32},
                                                           {EFI_HOB_TYPE_GUID_EXTENSION, 32},
                                                           {EFI_HOB_TYPE_GUID_EXTENSION, 32},
                                                           {EFI_HOB_TYPE_END_OF_HOB_LIST, 8}};
  EXPECT_EQ(seen, expected);
  UINT64 level = 0;
  // The offset skips the 56-byte PHIT, the scenario's 32-byte HOB and the 24 bytes of header and
  // GUID in the first print-level HOB, landing on its value at byte 112.
  std::memcpy(&level, static_cast<const UINT8*>(st->ConfigurationTable[0].VendorTable) + 56 + 32 + 24, 8);
  EXPECT_EQ(level, 0x80000042u);
}

TEST_F(CoreTest, ConfigurationTablesCanBeDroppedOrLackTheHobList) {
  struct Case {
    bool present, hobList;
    UINTN entries;
    const EFI_GUID* first;
  };
  // The last case asks for a HOB list but no configuration tables, and the absence of the tables
  // wins: the count is 0 and the array pointer is null.
  const Case cases[] = {
      {true, true, 1, &guids::kHobList}, {true, false, 1, &guids::kAcpi20Table}, {false, true, 0, nullptr}};
  for (const auto& c : cases) {
    ResetFirmware();
    scenario.configurationTables = c.present;
    scenario.hobList = c.hobList;
    Build();
    ASSERT_EQ(st->NumberOfTableEntries, c.entries);
    if (c.first != nullptr) {
      EXPECT_EQ(std::memcmp(&st->ConfigurationTable[0].VendorGuid, c.first, 16), 0);
    } else {
      EXPECT_EQ(st->ConfigurationTable, nullptr);
    }
  }
}

// InstallConfigurationTable (UEFI 2.10, 7.5.6): add, update, remove, each
// with the system table's CRC32 kept; with guards the firmware opens the
// array's read-only page around its own write and protects it again.
TEST_F(CoreTest, InstallConfigurationTableAddsUpdatesAndRemovesEntries) {
  Build();
  // Guards are switched on before the array is protected, so the calls below meet a page that is
  // already read-only.
  SetTableGuards(true);
  ProtectConfigurationTables(st);
  EFI_GUID mine = guids::kAcpiTableProtocol;  // any GUID not in the table
  UINT8 first = 0, second = 0;
  // A null result stands for a missing entry. It cannot be confused with an entry whose table is
  // null, since installing null removes the entry.
  auto entryOf = [&](const EFI_GUID& guid) -> VOID* {
    for (UINTN i = 0; i < st->NumberOfTableEntries; ++i) {
      const EFI_CONFIGURATION_TABLE& entry = st->ConfigurationTable[i];
      if (std::memcmp(&entry.VendorGuid, &guid, 16) == 0) return entry.VendorTable;
    }
    return nullptr;
  };
  auto crcHolds = [&] { return st->Hdr.CRC32 == HeaderCrc(st, sizeof(EFI_SYSTEM_TABLE)); };

  // Earlier protection lines are dropped so that the exact comparisons below see what this one
  // install wrote.
  ReportLines().clear();
  ASSERT_EQ(bs->InstallConfigurationTable(&mine, &first), EFI_SUCCESS);
  EXPECT_EQ(st->NumberOfTableEntries, 2u);
  EXPECT_EQ(entryOf(mine), &first);
  EXPECT_EQ(entryOf(guids::kHobList), hobList) << "the HOB list's entry stays";
  EXPECT_TRUE(crcHolds());
  const std::string protect = Lines("firmware-table").at(0);
  // The keyword and its space take 15 characters, so the page address starts at index 15 and runs
  // to the next space.
  std::string page = protect.substr(15, protect.find(' ', 15) - 15);
  EXPECT_EQ(Lines("firmware-table-open"), std::vector<std::string>{"firmware-table-open " + page + " 0x1000"});
  EXPECT_EQ(Lines("firmware-table"), std::vector<std::string>{"firmware-table " + page + " 0x1000 configuration-table"});
  EXPECT_EQ(reinterpret_cast<uint64_t>(st->ConfigurationTable), std::stoull(page, nullptr, 16));

  // The same GUID with a new pointer replaces the entry in place, so the count stays at 2.
  ASSERT_EQ(bs->InstallConfigurationTable(&mine, &second), EFI_SUCCESS);
  EXPECT_EQ(st->NumberOfTableEntries, 2u);
  EXPECT_EQ(entryOf(mine), &second);
  EXPECT_TRUE(crcHolds());

  ASSERT_EQ(bs->InstallConfigurationTable(&mine, nullptr), EFI_SUCCESS);
  EXPECT_EQ(st->NumberOfTableEntries, 1u);
  EXPECT_EQ(entryOf(mine), nullptr);
  EXPECT_TRUE(crcHolds());

  ReportLines().clear();
  EXPECT_EQ(bs->InstallConfigurationTable(&mine, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(bs->InstallConfigurationTable(nullptr, &first), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Lines("firmware-table-open").empty()) << "a refused call writes nothing";
  // An entry is 24 bytes, so a 4096-byte page holds 170. The HOB list has one, and these 169
  // installs, each with its own Data1, take the rest. The next new GUID has nowhere to go.
  for (UINTN i = 0; i < 4096 / sizeof(EFI_CONFIGURATION_TABLE) - 1; ++i) {
    EFI_GUID guid = mine;
    guid.Data1 = static_cast<UINT32>(i);
    ASSERT_EQ(bs->InstallConfigurationTable(&guid, &first), EFI_SUCCESS) << i;
  }
  EXPECT_EQ(bs->InstallConfigurationTable(&mine, &first), EFI_OUT_OF_RESOURCES) << "the array's page is full";
}

}  // namespace
}  // namespace qv::firmware::test
