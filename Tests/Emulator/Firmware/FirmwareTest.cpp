// The firmware model through the tables a driver sees: every service is
// reached through the pointer the guest would read, with arguments as the
// processor would hand them over.
#include <Firmware/Firmware.h>

#include <Firmware/GuestLayout.h>
#include <Firmware/Status.h>
#include <Volume/VolumeBuilder.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace qv::emu {
namespace {

using ::testing::HasSubstr;
using namespace guest;

// The return address that FakeCall reports for its calls; it lies inside the image that Start
// adds, and tests look for it in leaks and stop messages.
constexpr uint64_t kCaller = 0x401234;
constexpr uint64_t kScratch = 0x00F00000;  // guest memory for arguments, in the image area

constexpr Guid kTableFile{0x0A6A8929, 0xE21C, 0x4293, {0x88, 0x3B, 0x42, 0x5E, 0xB8, 0x01, 0x3A, 0x2D}};
// Differs from kTableFile by one in data1, data2, data3 and the last byte, so the two names are
// close but not equal.
constexpr Guid kOtherFile{0x0A6A8928, 0xE21B, 0x4292, {0x88, 0x3B, 0x42, 0x5E, 0xB8, 0x01, 0x3A, 0x2C}};
constexpr Guid kSomeProtocol{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};

// Stands in for the processor side of a service call. Arguments are found by position alone, so
// register and stack arguments look the same here, and the result is kept for the test to read.
class FakeCall : public ServiceCall {
 public:
  explicit FakeCall(std::vector<uint64_t> args) : args_(std::move(args)) {}
  // Positions past the end read as zero, so a test may leave out trailing arguments that are null.
  uint64_t Arg(unsigned i) override { return i < args_.size() ? args_[i] : 0; }
  void SetResult(uint64_t rax) override { result = rax; }
  uint64_t ReturnAddress() override { return kCaller; }
  // A non-zero start value, so a service that sets no result is not mistaken for kEfiSuccess.
  uint64_t result = 0xDEAD;

 private:
  std::vector<uint64_t> args_;
};

// Builds a table filled with 0x5A whose byte sum is 0 when checksumRight is set and 1 when it is
// not. The length must be at least 24 to hold the fields written here, and oemTableId must supply
// eight bytes.
std::vector<uint8_t> Table(const char* oemTableId, uint32_t length, bool checksumRight) {
  std::vector<uint8_t> t(length, 0x5A);
  std::memcpy(t.data(), "SSDT", 4);
  std::memcpy(t.data() + 4, &length, 4);
  std::memcpy(t.data() + 16, oemTableId, 8);
  // The checksum byte has to be zero while summing; otherwise its 0x5A filler would be counted and
  // the result would be off.
  t[9] = 0;
  uint8_t sum = 0;
  for (uint8_t b : t) sum = static_cast<uint8_t>(sum + b);
  t[9] = static_cast<uint8_t>(-sum + (checksumRight ? 0 : 1));
  return t;
}

// The firmware model and the volume format have separate GUID types with the same fields, so they
// are copied one by one.
formats::FormatGuid ToFormat(const Guid& g) {
  formats::FormatGuid f;
  f.data1 = g.data1;
  f.data2 = g.data2;
  f.data3 = g.data3;
  std::copy(g.data4.begin(), g.data4.end(), f.data4);
  return f;
}

// A volume whose table file holds raw sections with a user-interface
// section among them.
VolumeConfig TableVolume(const Guid& file, int tables) {
  volume::FileRecipe recipe;
  recipe.name = ToFormat(file);
  for (int i = 0; i < tables; ++i) {
    // With three tables the file holds raw, user interface, raw, raw. With a single table this
    // branch is not reached and there is no user-interface section.
    if (i == 1) {
      recipe.sections.push_back({formats::kSectionUserInterface, volume::UserInterfaceBody("Tables")});
    }
    // The lengths run 40, 41, 42, so a test can tell from the size which instance it was given.
    recipe.sections.push_back({formats::kSectionRaw, Table("TABLE000", 40 + i, true)});
  }
  volume::VolumeRecipe v;
  v.files.push_back(recipe);
  return VolumeConfig{"test.fv", volume::BuildVolume(v)};
}

// Holds guest memory and a firmware model working in it. A test calls Start first, then reaches
// services through the pointers stored in that memory, so a wrong table entry shows up as a
// failing call.
class FirmwareTest : public ::testing::Test {
 protected:
  // May be called again within a test: the new model replaces the old one over the same memory,
  // and table contents loaded earlier have to be loaded again.
  void Start(const FirmwareConfig& config = {}) {
    firmware = std::make_unique<Firmware>(memory, config);
    imageHandle = firmware->AddImage(0x400000, 0x3000);
  }

  // Follows the pointers as a driver would, from the system table to the boot services table to
  // the service's slot. The method has the enum's name, so the enum needs its guest:: prefix where
  // it is used as a plain type; before "::" the lookup ignores functions.
  uint64_t BootService(BootService s) {
    uint64_t bs = memory.Load<uint64_t>(firmware->SystemTable() + offsetof(guest::SystemTable, BootServices));
    return memory.Load<uint64_t>(bs + Offset(s));
  }

  // Runs the service behind a stub address and returns what it left in RAX. A GuestStopError from
  // the service passes through to the test.
  uint64_t Call(uint64_t stub, std::vector<uint64_t> args) {
    FakeCall call(std::move(args));
    firmware->Dispatch(stub, call);
    return call.result;
  }
  uint64_t Call(guest::BootService s, std::vector<uint64_t> args) { return Call(BootService(s), std::move(args)); }

  // Returns the address it was given, so storing a GUID and naming its pointer take one
  // expression.
  uint64_t PutGuid(uint64_t at, const Guid& g) {
    memory.Store(at, g);
    return at;
  }

  // Returns the interface address, or 0 when the lookup fails. It overwrites the GUID at kScratch
  // and the slot at kScratch + 0x100, so a test must not keep arguments there across this call.
  uint64_t Locate(const Guid& protocol) {
    uint64_t g = PutGuid(kScratch, protocol);
    uint64_t status = Call(BootService::LocateProtocol, {g, 0, kScratch + 0x100});
    return status == kEfiSuccess ? memory.Load<uint64_t>(kScratch + 0x100) : 0;
  }

  // Guest memory from 0x1000 up to 0x02000000; page zero is left out, so address 0 is not backed.
  // It is declared before the firmware that uses it, and is therefore destroyed after it.
  BufferMemory memory{0x1000, 0x02000000 - 0x1000};
  std::unique_ptr<Firmware> firmware;
  uint64_t imageHandle = 0;
};

TEST_F(FirmwareTest, TablesHaveTheirSignaturesAndHeaderChecksums) {
  Start();
  auto st = memory.Load<guest::SystemTable>(firmware->SystemTable());
  EXPECT_EQ(st.Hdr.Signature, kSystemTableSignature);
  EXPECT_EQ(st.Hdr.Revision, kUefi270Revision);
  for (auto [address, signature, size] : {std::tuple{firmware->SystemTable(), kSystemTableSignature, uint64_t{0x78}},
                                          std::tuple{st.BootServices, kBootServicesSignature, kBootServicesSize},
                                          std::tuple{st.RuntimeServices, kRuntimeServicesSignature,
                                                     kRuntimeServicesSize}}) {
    auto bytes = memory.ReadBytes(address, size);
    auto header = memory.Load<TableHeader>(address);
    EXPECT_EQ(header.Signature, signature);
    EXPECT_EQ(header.HeaderSize, size);
    // The CRC covers the whole table with its own field, at offset 16, taken as zero.
    std::memset(bytes.data() + 16, 0, 4);
    EXPECT_EQ(header.CRC32, Crc32(bytes.data(), bytes.size()));
  }
  // The member the driver calls for LocateProtocol is a stub at UEFI's offset 0x140.
  EXPECT_TRUE(firmware->IsStub(memory.Load<uint64_t>(st.BootServices + 0x140)));
  EXPECT_EQ(memory.Load<uint64_t>(st.BootServices + Offset(BootService::Reserved)), 0u);
}

// Walks the HOB list the way the print-level service does.
std::vector<std::pair<uint16_t, Guid>> WalkHobs(GuestMemory& memory, uint64_t hob, std::vector<uint64_t>& values) {
  std::vector<std::pair<uint16_t, Guid>> seen;
  // The bound ends the walk even if a HOB has length 0, which would otherwise keep it at the same
  // address.
  for (int guard = 0; guard < 100; ++guard) {
    auto header = memory.Load<HobHeader>(hob);
    Guid name;
    // A GUID HOB has an 8-byte header and a 16-byte name, so its data starts at 24. Values are
    // collected for these HOBs alone, so positions in values and in the returned list differ.
    if (header.HobType == kHobTypeGuidExtension) {
      name = memory.Load<Guid>(hob + 8);
      values.push_back(memory.Load<uint64_t>(hob + 24));
    }
    // Recorded before the end check, so the end-of-list HOB is part of the result. HOBs of other
    // types carry a default Guid.
    seen.push_back({header.HobType, name});
    EXPECT_EQ(header.HobLength % 8, 0u);
    if (header.HobType == kHobTypeEndOfList) break;
    hob += header.HobLength;
  }
  return seen;
}

TEST_F(FirmwareTest, HobListPutsOtherGuidHobsBeforeThePrintLevelHobs) {
  FirmwareConfig config;
  // Three bytes of data end at 27, and the length must be a multiple of 8, so the eight bytes
  // WalkHobs loads still lie inside this HOB.
  config.otherGuidHobs = {{kSomeProtocol, {1, 2, 3}}};
  // Bits in the upper half show that the value is carried as 64 bits and not cut to 32.
  config.printLevelHobValue = 0xFFFFFFFF00000040ull;
  config.printLevelHobCount = 2;
  Start(config);
  auto st = memory.Load<guest::SystemTable>(firmware->SystemTable());
  ASSERT_EQ(st.NumberOfTableEntries, 1u);
  auto entry = memory.Load<ConfigurationTable>(st.ConfigurationTable);
  EXPECT_EQ(entry.VendorGuid, guids::kHobList);
  std::vector<uint64_t> values;
  auto hobs = WalkHobs(memory, entry.VendorTable, values);
  // The handoff HOB, one other GUID HOB, two print-level HOBs and the end marker.
  ASSERT_EQ(hobs.size(), 5u);
  EXPECT_EQ(hobs[0].first, kHobTypeHandoff);
  EXPECT_EQ(hobs[1].second, kSomeProtocol);
  EXPECT_EQ(hobs[2].second, guids::kGenericVariable);
  EXPECT_EQ(hobs[3].second, guids::kGenericVariable);
  EXPECT_EQ(hobs[4].first, kHobTypeEndOfList);
  // values[0] belongs to the other GUID HOB, so the print-level values start at index 1.
  EXPECT_EQ(values[1], 0xFFFFFFFF00000040ull);
  EXPECT_EQ(values[2], 0xFFFFFFFF00000040ull);
}

TEST_F(FirmwareTest, ConfigurationTablesCanBeDroppedOrLackTheHobList) {
  FirmwareConfig none;
  none.configurationTables = false;
  Start(none);
  auto st = memory.Load<guest::SystemTable>(firmware->SystemTable());
  EXPECT_EQ(st.NumberOfTableEntries, 0u);
  EXPECT_EQ(st.ConfigurationTable, 0u);

  // Without the HOB list one entry is still there, under a different GUID, so a driver has to
  // compare GUIDs and cannot rely on the entry count.
  FirmwareConfig noHobs;
  noHobs.hobList = false;
  Start(noHobs);
  st = memory.Load<guest::SystemTable>(firmware->SystemTable());
  ASSERT_EQ(st.NumberOfTableEntries, 1u);
  EXPECT_NE(memory.Load<ConfigurationTable>(st.ConfigurationTable).VendorGuid, guids::kHobList);
}

TEST_F(FirmwareTest, MultipleProtocolInterfacesTakePairsFromRegistersAndStack) {
  Start();
  // The three GUIDs differ in data1 alone; b and c get 2 and 3 below.
  Guid a = kSomeProtocol, b = kSomeProtocol, c = kSomeProtocol;
  b.data1 = 2;
  c.data1 = 3;
  uint64_t ga = PutGuid(kScratch, a), gb = PutGuid(kScratch + 16, b), gc = PutGuid(kScratch + 32, c);
  memory.Store<uint64_t>(kScratch + 0x80, 0);  // *Handle = NULL: a new handle
  // Handle, (a, 0xA0), (b, 0xB0), (c, 0xC0), NULL: the third pair and the
  // terminator are stack arguments.
  EXPECT_EQ(Call(BootService::InstallMultipleProtocolInterfaces, {kScratch + 0x80, ga, 0xA0, gb, 0xB0, gc, 0xC0, 0}),
            kEfiSuccess);
  uint64_t handle = memory.Load<uint64_t>(kScratch + 0x80);
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(firmware->Handles().Protocols(handle).size(), 3u);
  EXPECT_EQ(Call(BootService::HandleProtocol, {handle, gc, kScratch + 0x90}), kEfiSuccess);
  EXPECT_EQ(memory.Load<uint64_t>(kScratch + 0x90), 0xC0u);

  // Installing a protocol the handle already has changes nothing.
  EXPECT_EQ(Call(BootService::InstallMultipleProtocolInterfaces, {kScratch + 0x80, ga, 0xA1, 0}),
            kEfiInvalidParameter);
  // A wrong interface in the list removes nothing; the right list removes
  // all and the empty handle goes away.
  EXPECT_EQ(Call(BootService::UninstallMultipleProtocolInterfaces, {handle, ga, 0xA0, gb, 0xBF, 0}),
            kEfiInvalidParameter);
  // The pair for a was correct and came first, yet it is still installed: the list is removed as a
  // whole or not at all.
  EXPECT_EQ(firmware->Handles().Protocols(handle).size(), 3u);
  EXPECT_EQ(Call(BootService::UninstallMultipleProtocolInterfaces, {handle, ga, 0xA0, gb, 0xB0, gc, 0xC0, 0}),
            kEfiSuccess);
  // A handle exists as long as it has protocols, so removing the last one ends it.
  EXPECT_FALSE(firmware->Handles().IsHandle(handle));
}

TEST_F(FirmwareTest, DebugMaskGoesOntoTheExistingImageHandle) {
  Start();
  // A non-zero *Handle asks for the protocol to be added to that handle instead of a new one.
  memory.Store<uint64_t>(kScratch + 0x80, imageHandle);
  uint64_t g = PutGuid(kScratch, guids::kDebugMaskProtocol);
  EXPECT_EQ(Call(BootService::InstallMultipleProtocolInterfaces, {kScratch + 0x80, g, 0x5000, 0}), kEfiSuccess);
  EXPECT_EQ(memory.Load<uint64_t>(kScratch + 0x80), imageHandle);
  auto protocols = firmware->ImageHandleProtocols();
  // The loaded-image protocol is there already from AddImage, so the new one comes second.
  ASSERT_EQ(protocols.size(), 2u);
  EXPECT_EQ(protocols[0].guid, guids::kLoadedImageProtocol);
  EXPECT_EQ(protocols[1].guid, guids::kDebugMaskProtocol);
}

TEST_F(FirmwareTest, HandleBufferIsPoolTheCallerMustFree) {
  FirmwareConfig config;
  config.volumes = {TableVolume(kTableFile, 1), TableVolume(kOtherFile, 1)};
  Start(config);
  uint64_t g = PutGuid(kScratch, guids::kFirmwareVolume2Protocol);
  ASSERT_EQ(Call(BootService::LocateHandleBuffer, {2 /*ByProtocol*/, g, 0, kScratch + 0x20, kScratch + 0x28}),
            kEfiSuccess);
  EXPECT_EQ(memory.Load<uint64_t>(kScratch + 0x20), 2u);
  uint64_t buffer = memory.Load<uint64_t>(kScratch + 0x28);
  // The buffer counts as a leak until the caller frees it, charged to the service that allocated
  // it and to that service's caller.
  ASSERT_EQ(firmware->PoolLeaks().size(), 1u);
  EXPECT_EQ(firmware->PoolLeaks()[0].owner, "LocateHandleBuffer");
  EXPECT_EQ(firmware->PoolLeaks()[0].caller, kCaller);
  EXPECT_EQ(Call(BootService::FreePool, {buffer}), kEfiSuccess);
  EXPECT_TRUE(firmware->PoolLeaks().empty());
  // Freeing the same buffer twice returns an error and leaves a note, but does not end the run.
  EXPECT_EQ(Call(BootService::FreePool, {buffer}), kEfiInvalidParameter);
  ASSERT_EQ(firmware->Notes().size(), 1u);
  EXPECT_THAT(firmware->Notes()[0].text, HasSubstr("not a live pool buffer"));

  // Reuses kScratch, replacing the volume protocol's GUID. The failed lookup must not leave a
  // buffer behind.
  uint64_t missing = PutGuid(kScratch, kSomeProtocol);
  EXPECT_EQ(Call(BootService::LocateHandleBuffer, {2, missing, 0, kScratch + 0x20, kScratch + 0x28}), kEfiNotFound);
  EXPECT_TRUE(firmware->PoolLeaks().empty());
}

// Starts the model with two volumes and finds their interfaces the way a driver would. Volume 0
// lacks the file called name; volume 1 has it, with three tables.
class VolumeProtocolTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareConfig config;
    config.volumes = {TableVolume(kOtherFile, 1), TableVolume(kTableFile, 3)};
    Start(config);
    uint64_t g = PutGuid(kScratch, guids::kFirmwareVolume2Protocol);
    Call(BootService::LocateHandleBuffer, {2, g, 0, kScratch + 0x20, kScratch + 0x28});
    uint64_t handles = memory.Load<uint64_t>(kScratch + 0x28);
    // Handles are 8 bytes apart in the buffer. The tests rely on them coming in the order the
    // volumes were configured.
    for (int i = 0; i < 2; ++i) {
      Call(BootService::HandleProtocol, {memory.Load<uint64_t>(handles + 8 * i), g, kScratch + 0x30});
      volumes[i] = memory.Load<uint64_t>(kScratch + 0x30);
    }
    // Freed here so that the leaks a test sees come from its own calls.
    Call(BootService::FreePool, {handles});
    name = PutGuid(kScratch + 0x40, kTableFile);
  }

  // Passes the interface itself as first argument, as protocol members expect. The size goes to
  // kScratch + 0x50 and the file type to kScratch + 0x58.
  uint64_t ReadFile(int volume, uint64_t buffer) {
    auto fv = memory.Load<FirmwareVolume2>(volumes[volume]);
    return Call(fv.ReadFile, {volumes[volume], name, buffer, kScratch + 0x50, kScratch + 0x58, kScratch + 0x60,
                              kScratch + 0x68});
  }

  uint64_t ReadSection(uint64_t type, uint64_t instance) {
    auto fv = memory.Load<FirmwareVolume2>(volumes[1]);
    // Needed before each read, because the previous one left its buffer address in this slot.
    memory.Store<uint64_t>(kScratch + 0x70, 0);  // *Buffer = NULL: allocate
    return Call(fv.ReadSection, {volumes[1], name, type, instance, kScratch + 0x70, kScratch + 0x78, kScratch + 0x68});
  }

  uint64_t volumes[2] = {};
  uint64_t name = 0;
};

TEST_F(VolumeProtocolTest, ReadFileWithoutBufferReportsOnlyTheFile) {
  EXPECT_EQ(ReadFile(0, 0), kEfiNotFound);  // the first volume lacks the file
  EXPECT_EQ(ReadFile(1, 0), kEfiSuccess);
  // The table bytes alone are 40 + 41 + 42 = 123, so the reported size must exceed 120.
  EXPECT_GT(memory.Load<uint64_t>(kScratch + 0x50), 3u * 40);
  EXPECT_EQ(memory.Load<uint8_t>(kScratch + 0x58), formats::kFileTypeFreeform);
  EXPECT_TRUE(firmware->PoolLeaks().empty());
}

// Instances are counted per section type: raw instance 1 is the third section of the file, behind
// the user-interface section.
TEST_F(VolumeProtocolTest, RawSectionInstancesSkipOtherSectionTypes) {
  for (uint64_t instance = 0; instance < 3; ++instance) {
    ASSERT_EQ(ReadSection(formats::kSectionRaw, instance), kEfiSuccess);
    uint64_t buffer = memory.Load<uint64_t>(kScratch + 0x70);
    // The size is that of the section's body without its header. For instance 1 it is 41, the same
    // as the table's own Length at offset 4.
    EXPECT_EQ(memory.Load<uint64_t>(kScratch + 0x78), 40 + instance);
    EXPECT_EQ(memory.Load<uint32_t>(buffer + 4), 40 + instance);
    EXPECT_EQ(firmware->PoolLeaks().back().owner, "ReadSection");
    EXPECT_EQ(Call(BootService::FreePool, {buffer}), kEfiSuccess);
  }
  // Instances count from zero, so with three raw sections number 3 is the first one missing.
  EXPECT_EQ(ReadSection(formats::kSectionRaw, 3), kEfiNotFound);
  EXPECT_EQ(ReadSection(formats::kSectionUserInterface, 0), kEfiSuccess);
}

TEST_F(FirmwareTest, AcpiTableProtocolKeepsACopyAndJudgesItsChecksum) {
  Start();
  uint64_t acpi = Locate(guids::kAcpiTableProtocol);
  ASSERT_NE(acpi, 0u);
  // The install function is the first member of the interface, so its pointer is read from offset
  // 0.
  uint64_t install = memory.Load<uint64_t>(acpi);
  auto right = Table("RIGHT000", 48, true);
  auto wrong = Table("WRONG000", 48, false);
  memory.Write(kScratch + 0x200, right);
  EXPECT_EQ(Call(install, {acpi, kScratch + 0x200, 48, kScratch + 0x300}), kEfiSuccess);
  memory.Write(kScratch + 0x200, wrong);  // the protocol copied the first one
  // A wrong checksum does not fail the call; it is recorded with the table and judged below.
  EXPECT_EQ(Call(install, {acpi, kScratch + 0x200, 48, kScratch + 0x300}), kEfiSuccess);
  EXPECT_EQ(Call(install, {acpi, kScratch + 0x200, 47, kScratch + 0x300}), kEfiInvalidParameter);  // Length differs

  // The call with size 47 was refused because the table's Length says 48, so it added nothing.
  ASSERT_EQ(firmware->Tables().size(), 2u);
  EXPECT_TRUE(firmware->Tables()[0].checksumOk);
  // Both tables were written to the same guest address, so a model that kept the pointer would
  // find WRONG000 here.
  EXPECT_EQ(firmware->Tables()[0].OemTableId(), "RIGHT000");
  EXPECT_FALSE(firmware->Tables()[1].checksumOk);
  EXPECT_EQ(firmware->Tables()[1].Signature(), "SSDT");
}

TEST_F(FirmwareTest, ProtocolsTheScenarioLeavesOutAreNotFound) {
  FirmwareConfig config;
  config.acpiTableProtocol = false;
  config.configDatabaseProtocol = false;
  Start(config);
  EXPECT_EQ(Locate(guids::kAcpiTableProtocol), 0u);
  EXPECT_EQ(memory.Load<uint64_t>(kScratch + 0x100), 0u);
  EXPECT_EQ(Locate(guids::kConfigDatabaseProtocol), 0u);
}

TEST_F(FirmwareTest, TheNthCallOfAServiceFailsAsConfigured) {
  FirmwareConfig config;
  // The count starts at 1 and applies to that one call, so the third call succeeds again.
  config.failures = {{"InstallAcpiTable", 2, kEfiOutOfResources}};
  Start(config);
  uint64_t acpi = Locate(guids::kAcpiTableProtocol);
  uint64_t install = memory.Load<uint64_t>(acpi);
  memory.Write(kScratch + 0x200, Table("TABLE000", 40, true));
  std::vector<uint64_t> results;
  for (int i = 0; i < 3; ++i) {
    results.push_back(Call(install, {acpi, kScratch + 0x200, 40, kScratch + 0x300}));
  }
  EXPECT_EQ(results, (std::vector<uint64_t>{kEfiSuccess, kEfiOutOfResources, kEfiSuccess}));
  EXPECT_EQ(firmware->Tables().size(), 2u);
  // The log also holds the LocateProtocol call made by Locate, at index 0, so the second install
  // is entry 2.
  EXPECT_TRUE(firmware->Calls()[2].injected);
}

TEST_F(FirmwareTest, FailuresMustNameAServiceThatReturnsAStatus) {
  // The first name does not exist, RaiseTPL returns the previous level instead of a status, and
  // CreateEvent is a service the model does not provide. The constructor refuses them, before a
  // guest call is made.
  for (const char* service : {"NoSuchService", "RaiseTPL", "CreateEvent"}) {
    FirmwareConfig config;
    config.failures = {{service, 1, kEfiNotFound}};
    EXPECT_THROW(Firmware(memory, config), InputError) << service;
  }
}

TEST_F(FirmwareTest, AServiceTheModelLacksEndsTheRunNamingItsCaller) {
  Start();
  try {
    // The slot holds a stub even though the service is not provided, so the call reaches Dispatch,
    // which ends the run.
    Call(BootService::CreateEvent, {});
    FAIL() << "no stop";
  } catch (const GuestStopError& e) {
    EXPECT_EQ(e.Kind(), StopKind::Fault);
    EXPECT_THAT(e.what(), HasSubstr("unknown service CreateEvent called from 0x401234"));
  }
}

TEST_F(FirmwareTest, ABadPointerEndsTheRunNamingTheService) {
  Start();
  try {
    // The GUID pointer lies far above the end of guest memory at 0x02000000, so the service itself
    // fails while reading its argument.
    Call(BootService::LocateProtocol, {0x50000000, 0, kScratch});
    FAIL() << "no stop";
  } catch (const GuestStopError& e) {
    EXPECT_THAT(e.what(), HasSubstr("LocateProtocol called from 0x401234 with a bad pointer"));
  }
}

TEST_F(FirmwareTest, RaiseTplReturnsTheLevelInForceAndRestoreTplPutsItBack) {
  FirmwareConfig config;
  config.entryTpl = 8;
  Start(config);
  EXPECT_EQ(Call(BootService::RaiseTPL, {31}), 8u);
  EXPECT_EQ(firmware->CurrentTpl(), 31u);
  // Going back down from 31 to 8 is the proper use of RestoreTPL and leaves no note.
  Call(BootService::RestoreTPL, {8});
  EXPECT_EQ(firmware->CurrentTpl(), 8u);
  EXPECT_TRUE(firmware->Notes().empty());
  Call(BootService::RaiseTPL, {4});  // downwards: a misuse the firmware notes
  EXPECT_EQ(firmware->Notes().size(), 1u);
}

TEST_F(FirmwareTest, GetVariableReportsTheSizeItNeeds) {
  FirmwareConfig config;
  config.variables = {{u"EFIDebug", guids::kGenericVariable, 7, {0x40, 0, 0, 0, 0, 0, 0, 0}}};
  Start(config);
  uint64_t rt = memory.Load<uint64_t>(firmware->SystemTable() + offsetof(guest::SystemTable, RuntimeServices));
  uint64_t getVariable = memory.Load<uint64_t>(rt + Offset(RuntimeService::GetVariable));
  std::u16string name = u"EFIDebug";
  // Eight characters and the terminator take 18 bytes, which stay clear of the GUID at kScratch +
  // 0x40.
  memory.Write(kScratch, {reinterpret_cast<const uint8_t*>(name.c_str()), (name.size() + 1) * 2});
  uint64_t vendor = PutGuid(kScratch + 0x40, guids::kGenericVariable);
  // Four bytes are too few for the eight-byte value. The service writes 8 into this same slot, so
  // the second call succeeds without setting it again.
  memory.Store<uint64_t>(kScratch + 0x60, 4);
  EXPECT_EQ(Call(getVariable, {kScratch, vendor, 0, kScratch + 0x60, kScratch + 0x80}), kEfiBufferTooSmall);
  EXPECT_EQ(memory.Load<uint64_t>(kScratch + 0x60), 8u);
  EXPECT_EQ(Call(getVariable, {kScratch, vendor, 0, kScratch + 0x60, kScratch + 0x80}), kEfiSuccess);
  EXPECT_EQ(memory.Load<uint64_t>(kScratch + 0x80), 0x40u);
  // The name still matches; the different vendor GUID alone makes the variable unknown.
  uint64_t other = PutGuid(kScratch + 0x40, kSomeProtocol);
  EXPECT_EQ(Call(getVariable, {kScratch, other, 0, kScratch + 0x60, kScratch + 0x80}), kEfiNotFound);
}

TEST(VolumeTest, MalformedVolumesAreBadInputNamingTheFile) {
  auto good = TableVolume(kTableFile, 2).bytes;
  std::vector<std::pair<const char*, std::vector<uint8_t>>> cases;
  // Forty bytes end right before the signature at 0x28.
  cases.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.begin() + 40)});
  auto badSignature = good;
  badSignature[0x28] = 'X';
  cases.push_back({"signature", badSignature});
  auto badFileChecksum = good;
  // 0x48 is the start of the first file and 16 skips its name GUID, so the changed byte is at
  // 0x58.
  badFileChecksum[0x48 + 16] ^= 0x01;  // the first file's header checksum
  cases.push_back({"file checksum", badFileChecksum});
  for (auto& [what, bytes] : cases) {
    try {
      // The checks run in the constructor, and the configured name has to lead the message so that
      // the user knows which file is meant.
      Volume v(VolumeConfig{"broken.fv", bytes});
      ADD_FAILURE() << what << ": accepted";
    } catch (const InputError& e) {
      EXPECT_THAT(e.what(), HasSubstr("broken.fv: ")) << what;
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << what;
    }
  }
}

}  // namespace
}  // namespace qv::emu
