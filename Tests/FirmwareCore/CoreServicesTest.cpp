// The core's services called through the tables, as the image calls them.
#include "CoreFixture.h"

#include <Guids.h>
#include <Protocol/AcpiTable.h>
#include <Protocol/ConfigDatabase.h>
#include <Protocol/FirmwareVolume2.h>
#include <Volume/VolumeBuilder.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <functional>

namespace qv::firmware::test {
namespace {

using ::testing::HasSubstr;

// This GUID and the next differ in their last byte alone, so a lookup that compared fewer than all
// 16 bytes would confuse them. They are not const because the service signatures take plain
// `EFI_GUID*`.
EFI_GUID kSomeProtocol = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
EFI_GUID kOtherProtocol = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};
EFI_GUID kTableFile = {0x0A6A8929, 0xE21C, 0x4293, {0x88, 0x3B, 0x42, 0x5E, 0xB8, 0x01, 0x3A, 0x2D}};

// Builds an ACPI-style table: signature, 32-bit length at offset 4, checksum at offset 9, and 0x5A
// as filler elsewhere. `length` must be at least 10 for these writes to stay inside the vector.
std::vector<uint8_t> Table(uint32_t length) {
  std::vector<uint8_t> t(length, 0x5A);
  std::memcpy(t.data(), "SSDT", 4);
  std::memcpy(t.data() + 4, &length, 4);
  uint8_t sum = 0;
  // The checksum byte is cleared before summing so that its filler does not count. If the other
  // bytes add up to 0xF0 modulo 256, 0x10 is stored and the whole table sums to zero.
  t[9] = 0;
  for (uint8_t b : t) sum = static_cast<uint8_t>(sum + b);
  t[9] = static_cast<uint8_t>(-sum);
  return t;
}

// One file with raw sections of 40, 41... bytes and a user-interface
// section after the first.
std::vector<uint8_t> TableVolume(int tables) {
  qv::emu::volume::FileRecipe recipe;
  recipe.name = qv::formats::FormatGuid{kTableFile.Data1, kTableFile.Data2, kTableFile.Data3, {}};
  std::copy(std::begin(kTableFile.Data4), std::end(kTableFile.Data4), recipe.name.data4);
  for (int i = 0; i < tables; ++i) {
    if (i == 1)
      recipe.sections.push_back(
          {qv::formats::kSectionUserInterface, qv::emu::volume::UserInterfaceBody("Tables")});
    recipe.sections.push_back({qv::formats::kSectionRaw, Table(40 + i)});
  }
  qv::emu::volume::VolumeRecipe v;
  v.files.push_back(recipe);
  return qv::emu::volume::BuildVolume(v);
}

// Reaches the volume the way an image would, through the handle database. The handle buffer comes
// from the pool and is freed here, but it still counts in the pool block total that a later test
// checks.
EFI_FIRMWARE_VOLUME2_PROTOCOL* OnlyVolume(EFI_BOOT_SERVICES* bs) {
  EFI_HANDLE* handles = nullptr;
  UINTN count = 0;
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID*>(&guids::kFirmwareVolume2Protocol), nullptr, &count,
                                   &handles),
            EFI_SUCCESS);
  EXPECT_EQ(count, 1u);
  VOID* fv = nullptr;
  EXPECT_EQ(bs->HandleProtocol(handles[0], const_cast<EFI_GUID*>(&guids::kFirmwareVolume2Protocol), &fv), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePool(handles), EFI_SUCCESS);
  return static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(fv);
}

// The argument checks of every provided service: what a conforming
// firmware answers for arguments the contract forbids.
TEST_F(CoreTest, ServicesRefuseArgumentsTheirContractForbids) {
  Build();
  ASSERT_TRUE(InstallAcpiTableProtocol());
  ASSERT_TRUE(InstallConfigDatabaseProtocol(nullptr, 0));
  auto volume = TableVolume(1);
  char error[128];
  ASSERT_TRUE(InstallVolume(volume.data(), volume.size(), error, sizeof error)) << error;
  EFI_ACPI_TABLE_PROTOCOL* acpi = nullptr;
  ASSERT_EQ(
      bs->LocateProtocol(const_cast<EFI_GUID*>(&guids::kAcpiTableProtocol), nullptr, reinterpret_cast<VOID**>(&acpi)),
      EFI_SUCCESS);
  BOARD_CONFIG_DATABASE_PROTOCOL* config = nullptr;
  ASSERT_EQ(bs->LocateProtocol(const_cast<EFI_GUID*>(&guids::kConfigDatabaseProtocol), nullptr,
                               reinterpret_cast<VOID**>(&config)),
            EFI_SUCCESS);
  EFI_FIRMWARE_VOLUME2_PROTOCOL* fv = OnlyVolume(bs);
  VOID* out = nullptr;
  UINTN size = 0;
  EFI_HANDLE handle = nullptr;
  EFI_FV_FILETYPE type = 0;
  EFI_FV_FILE_ATTRIBUTES attributes = 0;
  UINT32 auth = 0;
  UINT32 crc = 0;
  UINTN key = 0;
  UINT64 value = 0;
  auto table = Table(36);
  auto longer = Table(40);
  auto padded = Table(36);  // a section's size passed for the table's
  padded.resize(40);
  CHAR16 name[] = u"EFIDebug";
  int notAHandle = 0;

  struct Case {
    const char* what;
    std::function<EFI_STATUS()> call;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {"AllocatePool without an out pointer", [&] { return bs->AllocatePool(EfiBootServicesData, 8, nullptr); },
       EFI_INVALID_PARAMETER},
      {"AllocatePool of a reserved type",
       [&] { return bs->AllocatePool(static_cast<EFI_MEMORY_TYPE>(0x100), 8, &out); }, EFI_INVALID_PARAMETER},
      {"FreePool of no buffer", [&] { return bs->FreePool(&notAHandle); }, EFI_INVALID_PARAMETER},
      {"InstallProtocolInterface without a GUID",
       [&] { return bs->InstallProtocolInterface(&handle, nullptr, EFI_NATIVE_INTERFACE, nullptr); },
       EFI_INVALID_PARAMETER},
      {"UninstallProtocolInterface on no handle",
       [&] { return bs->UninstallProtocolInterface(&notAHandle, &kSomeProtocol, nullptr); }, EFI_INVALID_PARAMETER},
      {"HandleProtocol on no handle", [&] { return bs->HandleProtocol(&notAHandle, &kSomeProtocol, &out); },
       EFI_INVALID_PARAMETER},
      {"LocateHandle without a size", [&] { return bs->LocateHandle(AllHandles, nullptr, nullptr, nullptr, nullptr); },
       EFI_INVALID_PARAMETER},
      {"LocateHandle with a short buffer",
       [&] {
         size = 1;
         return bs->LocateHandle(AllHandles, nullptr, nullptr, &size, &handle);
       },
       EFI_BUFFER_TOO_SMALL},
      {"LocateHandleBuffer by notify",
       [&] {
         return bs->LocateHandleBuffer(ByRegisterNotify, nullptr, nullptr, &size, reinterpret_cast<EFI_HANDLE**>(&out));
       },
       EFI_INVALID_PARAMETER},
      {"LocateHandleBuffer of an absent protocol",
       [&] {
         return bs->LocateHandleBuffer(ByProtocol, &kSomeProtocol, nullptr, &size,
                                       reinterpret_cast<EFI_HANDLE**>(&out));
       },
       EFI_NOT_FOUND},
      {"LocateProtocol of an absent protocol", [&] { return bs->LocateProtocol(&kSomeProtocol, nullptr, &out); },
       EFI_NOT_FOUND},
      {"InstallMultiple onto no handle",
       [&] {
         EFI_HANDLE h = &notAHandle;
         return bs->InstallMultipleProtocolInterfaces(&h, &kSomeProtocol, nullptr, nullptr);
       },
       EFI_INVALID_PARAMETER},
      {"UninstallMultiple of what is not there",
       [&] { return bs->UninstallMultipleProtocolInterfaces(fv, &kSomeProtocol, nullptr, nullptr); },
       EFI_INVALID_PARAMETER},
      {"CalculateCrc32 of nothing", [&] { return bs->CalculateCrc32(table.data(), 0, &crc); }, EFI_INVALID_PARAMETER},
      {"GetVariable without a size", [&] { return rt->GetVariable(name, &kSomeProtocol, nullptr, nullptr, nullptr); },
       EFI_INVALID_PARAMETER},
      {"GetVariable of no variable",
       [&] {
         size = 8;
         return rt->GetVariable(name, &kSomeProtocol, nullptr, &size, &value);
       },
       EFI_NOT_FOUND},
      {"SetVariable with data but no buffer", [&] { return rt->SetVariable(name, &kSomeProtocol, 7, 8, nullptr); },
       EFI_INVALID_PARAMETER},
      {"SetVariable deleting what is not there", [&] { return rt->SetVariable(name, &kSomeProtocol, 7, 0, nullptr); },
       EFI_NOT_FOUND},
      {"ReadFile of a foreign instance",
       [&] {
         return fv->ReadFile(reinterpret_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(&notAHandle), &kTableFile, nullptr, &size,
                             &type, &attributes, &auth);
       },
       EFI_INVALID_PARAMETER},
      {"ReadFile of an absent file",
       [&] { return fv->ReadFile(fv, &kSomeProtocol, nullptr, &size, &type, &attributes, &auth); }, EFI_NOT_FOUND},
      {"ReadSection without a buffer pointer",
       [&] { return fv->ReadSection(fv, &kTableFile, EFI_SECTION_RAW, 0, nullptr, &size, &auth); },
       EFI_INVALID_PARAMETER},
      {"ReadSection past the last instance",
       [&] {
         out = nullptr;
         return fv->ReadSection(fv, &kTableFile, EFI_SECTION_RAW, 1, &out, &size, &auth);
       },
       EFI_NOT_FOUND},
      {"GetVolumeAttributes without an out pointer", [&] { return fv->GetVolumeAttributes(fv, nullptr); },
       EFI_INVALID_PARAMETER},
      {"InstallAcpiTable shorter than a header", [&] { return acpi->InstallAcpiTable(acpi, table.data(), 35, &key); },
       EFI_INVALID_PARAMETER},
      {"InstallAcpiTable whose Length differs", [&] { return acpi->InstallAcpiTable(acpi, longer.data(), 36, &key); },
       EFI_INVALID_PARAMETER},
      {"InstallAcpiTable of a buffer longer than its Length",
       [&] { return acpi->InstallAcpiTable(acpi, padded.data(), padded.size(), &key); }, EFI_INVALID_PARAMETER},
      {"UninstallAcpiTable of no key", [&] { return acpi->UninstallAcpiTable(acpi, 999); }, EFI_NOT_FOUND},
      {"ConfigDatabaseGet of no token", [&] { return config->Get(config, 7, &value); }, EFI_NOT_FOUND},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), c.expected) << c.what;
  }
}

TEST_F(CoreTest, ProtocolInterfacesComeAndGoWithTheirHandles) {
  Build();
  int a = 1, b = 2;
  EFI_HANDLE handle = nullptr;
  // The null handle asks for a new one, which the call writes back; both protocols land on it
  // together.
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&handle, &kSomeProtocol, &a, &kOtherProtocol, &b, nullptr),
            EFI_SUCCESS);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&handle, &kSomeProtocol, &a, nullptr), EFI_INVALID_PARAMETER)
      << "a protocol already on the handle";
  VOID* found = nullptr;
  // The other GUID matches in 15 of its 16 bytes, so getting `&b` back shows the full comparison.
  EXPECT_EQ(bs->HandleProtocol(handle, &kOtherProtocol, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &b);
  // The protocol is on the handle, but with `&a` as its interface. The uninstall after this one
  // names both original pairs and succeeds, which it could not do had this call removed anything.
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(handle, &kSomeProtocol, &b, nullptr), EFI_INVALID_PARAMETER)
      << "the wrong interface removes nothing";
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(handle, &kSomeProtocol, &a, &kOtherProtocol, &b, nullptr),
            EFI_SUCCESS);
  EXPECT_FALSE(IsHandle(handle)) << "a handle without protocols goes away";
}

TEST_F(CoreTest, PoolBuffersAreTheCallersToFreeOnce) {
  Build();
  VOID* buffer = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 24, &buffer), EFI_SUCCESS);
  // Reads the last byte before anything is written to the buffer. The pool's 0xAF filler exposes
  // code that counts on zeroed memory.
  EXPECT_EQ(static_cast<UINT8*>(buffer)[23], 0xAF) << "pool contents are not zero";
  EXPECT_TRUE(IsLivePoolBuffer(buffer));
  EXPECT_EQ(bs->FreePool(buffer), EFI_SUCCESS);
  // The second free is refused and reported, not fatal: the test goes on and finds exactly one
  // note.
  EXPECT_EQ(bs->FreePool(buffer), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Lines("note").size(), 1u);
  EXPECT_THAT(Lines("note")[0], HasSubstr("which is not a live pool buffer"));
  // These figures are cumulative: the buffer is already freed, yet it still counts as one
  // allocation with a peak of 24 bytes, the size requested.
  EXPECT_EQ(PoolUsage().allocations, 1u);
  EXPECT_EQ(PoolUsage().peakBytes, 24u);
}

TEST_F(CoreTest, ReadSectionCountsInstancesPerTypeAndHandsOutPool) {
  Build();
  auto volume = TableVolume(3);
  char error[128];
  ASSERT_TRUE(InstallVolume(volume.data(), volume.size(), error, sizeof error)) << error;
  EFI_FIRMWARE_VOLUME2_PROTOCOL* fv = OnlyVolume(bs);
  // Starts at a value the service does not return, so reading 0 afterwards proves that it was
  // written.
  UINT32 auth = 1;
  // The expected sizes are 40, 41 and 42. Instance 1 lies behind the user-interface section, so
  // counting that section as well would break the sequence.
  for (UINTN i = 0; i < 3; ++i) {
    VOID* buffer = nullptr;
    UINTN size = 0;
    ASSERT_EQ(fv->ReadSection(fv, &kTableFile, EFI_SECTION_RAW, i, &buffer, &size, &auth), EFI_SUCCESS) << i;
    EXPECT_EQ(size, 40 + i);
    EXPECT_EQ(auth, 0u);
    EXPECT_TRUE(IsLivePoolBuffer(buffer));
  }
  UINT8 shortBuffer[10];
  // A non-null pointer makes ReadSection fill the caller's buffer instead of allocating one. Ten
  // bytes are too few for the 40-byte section, which gives a warning status and not an error.
  VOID* into = shortBuffer;
  UINTN size = sizeof shortBuffer;
  EXPECT_EQ(fv->ReadSection(fv, &kTableFile, EFI_SECTION_RAW, 0, &into, &size, &auth), RETURN_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 40u) << "the whole size, even when the buffer was short";
  EFI_FV_FILETYPE type = 0;
  EFI_FV_FILE_ATTRIBUTES attributes = 0;
  EXPECT_EQ(fv->ReadFile(fv, &kTableFile, nullptr, &size, &type, &attributes, &auth), EFI_SUCCESS);
  EXPECT_EQ(type, EFI_FV_FILETYPE_FREEFORM);
  EXPECT_NE(attributes & 0x200u, 0u) << "memory mapped";
  // Freed blocks are included: OnlyVolume has already released the handle buffer, and it still
  // makes up the extra one. The short-buffer read adds nothing either, because it used the
  // caller's memory.
  EXPECT_EQ(PoolBlockCount(), 3u + 1u)
      << "the handle buffer and three sections; ReadFile without a buffer allocates nothing";
}

// The volume keeps the last file it found: each read still gets the file
// of its own name, also for names that differ only in their last byte or
// only in their first word, and a miss leaves the kept file as it was.
TEST_F(CoreTest, ReadsOfFilesInTurnEachGetTheirOwnFile) {
  Build();
  EFI_GUID lastByte = kTableFile;
  lastByte.Data4[7] ^= 1;
  EFI_GUID firstWord = kTableFile;
  firstWord.Data1 ^= 0x80000000;
  const EFI_GUID names[] = {kTableFile, lastByte, firstWord};
  qv::emu::volume::VolumeRecipe v;
  for (uint8_t i = 0; i < 3; ++i) {
    qv::emu::volume::FileRecipe file;
    std::memcpy(static_cast<void*>(&file.name), &names[i], sizeof names[i]);
    file.sections.push_back({qv::formats::kSectionRaw, std::vector<uint8_t>(8 + i, static_cast<uint8_t>(0xA0 + i))});
    v.files.push_back(file);
  }
  auto volume = qv::emu::volume::BuildVolume(v);
  char error[128];
  ASSERT_TRUE(InstallVolume(volume.data(), volume.size(), error, sizeof error)) << error;
  EFI_FIRMWARE_VOLUME2_PROTOCOL* fv = OnlyVolume(bs);
  UINT32 auth = 0;
  const int order[] = {0, 0, 1, 0, 2, 2, 1, -1, 1, 0};
  for (int which : order) {
    UINT8 bytes[16] = {};
    VOID* into = bytes;
    UINTN size = sizeof bytes;
    if (which < 0) {
      EXPECT_EQ(fv->ReadSection(fv, &kSomeProtocol, EFI_SECTION_RAW, 0, &into, &size, &auth), EFI_NOT_FOUND);
      continue;
    }
    ASSERT_EQ(fv->ReadSection(fv, &names[which], EFI_SECTION_RAW, 0, &into, &size, &auth), EFI_SUCCESS) << which;
    EXPECT_EQ(size, 8u + which) << which;
    EXPECT_EQ(bytes[0], 0xA0 + which) << which;
    EFI_FV_FILETYPE type = 0;
    EFI_FV_FILE_ATTRIBUTES attributes = 0;
    ASSERT_EQ(fv->ReadFile(fv, &names[which], nullptr, &size, &type, &attributes, &auth), EFI_SUCCESS) << which;
    EXPECT_EQ(size, 4u + 8u + which) << "the raw section with its header, file " << which;
  }
}

// The volume lists a file's sections of the type asked for once; what each
// instance gives stays what a walk to it gives: past the list's room the
// instance is looked for again, another type gets its own list, and an
// error after the last listed section is the answer for every later one.
TEST_F(CoreTest, ReadSectionGivesEachInstanceAsAWalkToItWould) {
  Build();
  EFI_GUID corrupt = kTableFile;
  corrupt.Data1 ^= 1;
  qv::emu::volume::VolumeRecipe v;
  qv::emu::volume::FileRecipe many;
  std::memcpy(static_cast<void*>(&many.name), &kTableFile, sizeof kTableFile);
  for (uint8_t i = 0; i < 20; ++i) {
    many.sections.push_back({qv::formats::kSectionRaw, std::vector<uint8_t>(4 + i, i)});
    if (i % 7 == 0) {
      many.sections.push_back({qv::formats::kSectionUserInterface, qv::emu::volume::UserInterfaceBody("T" + std::to_string(i))});
    }
  }
  v.files.push_back(many);
  qv::emu::volume::FileRecipe broken;
  std::memcpy(static_cast<void*>(&broken.name), &corrupt, sizeof corrupt);
  broken.dataChecksum = false;
  broken.sections.push_back({qv::formats::kSectionRaw, std::vector<uint8_t>(8, 0xA0)});
  broken.sections.push_back({qv::formats::kSectionRaw, std::vector<uint8_t>(8, 0xB1)});
  v.files.push_back(broken);
  auto volume = qv::emu::volume::BuildVolume(v);
  // The second section of the broken file says it is longer than its file.
  const std::vector<uint8_t> second(8, 0xB1);
  auto at = std::search(volume.begin(), volume.end(), second.begin(), second.end());
  ASSERT_NE(at, volume.end());
  at[-4] = 0xFE;
  at[-3] = 0xFF;
  char error[128];
  ASSERT_TRUE(InstallVolume(volume.data(), volume.size(), error, sizeof error)) << error;
  EFI_FIRMWARE_VOLUME2_PROTOCOL* fv = OnlyVolume(bs);

  struct Read {
    const EFI_GUID* name;
    EFI_SECTION_TYPE type;
    UINTN instance;
    EFI_STATUS status;
    UINTN size;  // with EFI_SUCCESS
  };
  const Read reads[] = {
      {&kTableFile, EFI_SECTION_RAW, 0, EFI_SUCCESS, 4},
      {&kTableFile, EFI_SECTION_RAW, 15, EFI_SUCCESS, 19},
      {&kTableFile, EFI_SECTION_RAW, 16, EFI_SUCCESS, 20},
      {&kTableFile, EFI_SECTION_RAW, 19, EFI_SUCCESS, 23},
      {&kTableFile, EFI_SECTION_RAW, 20, EFI_NOT_FOUND, 0},
      {&kTableFile, EFI_SECTION_USER_INTERFACE, 2, EFI_SUCCESS, 8},  // "T14" in UCS-2 with its NUL
      {&kTableFile, EFI_SECTION_USER_INTERFACE, 3, EFI_NOT_FOUND, 0},
      {&kTableFile, EFI_SECTION_RAW, 1, EFI_SUCCESS, 5},
      {&kTableFile, EFI_SECTION_PE32, 0, EFI_NOT_FOUND, 0},
      {&corrupt, EFI_SECTION_RAW, 0, EFI_SUCCESS, 8},
      {&corrupt, EFI_SECTION_RAW, 1, EFI_VOLUME_CORRUPTED, 0},
      {&corrupt, EFI_SECTION_RAW, 5, EFI_VOLUME_CORRUPTED, 0},
      {&kTableFile, EFI_SECTION_RAW, 18, EFI_SUCCESS, 22},
  };
  UINT32 auth = 0;
  for (const Read& r : reads) {
    UINT8 bytes[32] = {};
    VOID* into = bytes;
    UINTN size = sizeof bytes;
    EXPECT_EQ(fv->ReadSection(fv, r.name, r.type, r.instance, &into, &size, &auth), r.status)
        << "type " << int{r.type} << " instance " << r.instance;
    if (r.status == EFI_SUCCESS) {
      EXPECT_EQ(size, r.size) << "type " << int{r.type} << " instance " << r.instance;
      if (r.type == EFI_SECTION_RAW && r.name == &kTableFile) {
        EXPECT_EQ(bytes[0], r.instance) << "instance " << r.instance;
      }
    }
  }
}

TEST_F(CoreTest, AcpiTableProtocolKeepsACopyWithItsKeyAndCaller) {
  Build();
  ASSERT_TRUE(InstallAcpiTableProtocol());
  EFI_ACPI_TABLE_PROTOCOL* acpi = nullptr;
  ASSERT_EQ(
      bs->LocateProtocol(const_cast<EFI_GUID*>(&guids::kAcpiTableProtocol), nullptr, reinterpret_cast<VOID**>(&acpi)),
      EFI_SUCCESS);
  auto table = Table(48);
  UINTN key = 0;
  ASSERT_EQ(acpi->InstallAcpiTable(acpi, table.data(), table.size(), &key), EFI_SUCCESS);
  table[20] ^= 0xFF;  // the protocol copied it
  // ASSERT, because the checks below index entry 0.
  ASSERT_EQ(InstalledTableCount(), 1u);
  EXPECT_EQ(InstalledTableAt(0).key, key);
  // Flipping the caller's byte turned its 0x5A filler into 0xA5, so finding 0x5A here shows that
  // the protocol keeps its own bytes.
  EXPECT_EQ(InstalledTableAt(0).bytes[20], 0x5A);
  EXPECT_NE(InstalledTableAt(0).caller, 0u);
  EXPECT_EQ(acpi->UninstallAcpiTable(acpi, key), EFI_SUCCESS);
  EXPECT_EQ(InstalledTableCount(), 0u);
}

TEST_F(CoreTest, TheNthCallOfAServiceReturnsTheInjectedStatusAndDoesNothingElse) {
  scenario.failures[0] = FailureSpec{contract::ServiceIndex("AllocatePool"), 2, EFI_OUT_OF_RESOURCES};
  scenario.failureCount = 1;
  Build();
  VOID* first = nullptr;
  VOID* second = reinterpret_cast<VOID*>(0x1234);
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &first), EFI_SUCCESS);
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &second), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(second, reinterpret_cast<VOID*>(0x1234)) << "outputs untouched";
  EXPECT_EQ(PoolUsage().allocations, 1u);
  auto returns = Lines("return");
  ASSERT_EQ(returns.size(), 2u);
  EXPECT_EQ(returns[0], "return AllocatePool 0x0 ran");
  EXPECT_EQ(returns[1], "return AllocatePool 0x8000000000000009 injected");
  ASSERT_EQ(Lines("call").size(), 2u);
  EXPECT_EQ(Lines("call")[0].rfind("call AllocatePool 0x", 0), 0u);
}

TEST_F(CoreTest, RaiseTplReturnsTheLevelInForceAndNotesMisuse) {
  // Set before Build, which passes the entry level on when it creates the boot services.
  scenario.entryTpl = TPL_CALLBACK;
  Build();
  EXPECT_EQ(bs->RaiseTPL(TPL_HIGH_LEVEL), static_cast<EFI_TPL>(TPL_CALLBACK));
  bs->RestoreTPL(TPL_CALLBACK);
  EXPECT_EQ(CurrentTpl(), static_cast<EFI_TPL>(TPL_CALLBACK));
  // A raise followed by a restore to the earlier level is proper use and leaves no note, so the
  // single note found below comes from the next call.
  EXPECT_TRUE(Lines("note").empty());
  // TPL_APPLICATION is 4 and the level in force is TPL_CALLBACK, 8, so this raise would in fact
  // lower it.
  bs->RaiseTPL(TPL_APPLICATION);
  ASSERT_EQ(Lines("note").size(), 1u);
  EXPECT_THAT(Lines("note")[0], HasSubstr("RaiseTPL to 4 below the current TPL 8"));
}

TEST_F(CoreTest, VariablesAnswerWithTheSizeTheyNeed) {
  Build();
  CHAR16 name[] = u"EFIDebug";
  // The remaining seven bytes are zero, so the eight bytes read back as a little-endian UINT64
  // give 0x40.
  UINT8 data[8] = {0x40};
  ASSERT_EQ(rt->SetVariable(name, const_cast<EFI_GUID*>(&guids::kGenericVariable), 7, sizeof data, data), EFI_SUCCESS);
  UINT64 value = 0;
  // Half of what the variable needs. The failed read replaces it with 8, and the next call passes
  // that same `size` to succeed, the usual two-step way to read a variable.
  UINTN size = 4;
  UINT32 attributes = 0;
  EXPECT_EQ(rt->GetVariable(name, const_cast<EFI_GUID*>(&guids::kGenericVariable), &attributes, &size, &value),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(rt->GetVariable(name, const_cast<EFI_GUID*>(&guids::kGenericVariable), &attributes, &size, &value),
            EFI_SUCCESS);
  EXPECT_EQ(value, 0x40u);
  EXPECT_EQ(attributes, 7u);
  // A data size of zero deletes the variable. It succeeds here because the variable exists; for an
  // absent one the argument test above expects EFI_NOT_FOUND.
  EXPECT_EQ(rt->SetVariable(name, const_cast<EFI_GUID*>(&guids::kGenericVariable), 7, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(rt->GetVariable(name, const_cast<EFI_GUID*>(&guids::kGenericVariable), nullptr, &size, &value),
            EFI_NOT_FOUND);
}

}  // namespace
}  // namespace qv::firmware::test
