// The double's own contract, where a fault in it would hide a fault in the
// driver: the core's services as the double sets them up, its pool checks,
// failure injection through the core, the call log read from the core's
// report, and the caller faults the core reports failing the test.
#include "FakeFirmware.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace qv::test {
namespace {

// Exercises the firmware double through the same tables a driver would use, then checks its
// recorded state. Each test builds its own FakeFirmware, and the instance must be gone before the
// next is built, since only one may be live. Tests that expect the double to report a fault build
// it inside EXPECT_NONFATAL_FAILURE, so that the report, including one from the destructor, is
// captured instead of failing the run. In the other tests the destructor acts as a silent extra
// check that no pool buffer leaked.
EFI_GUID kGuidA = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
// Differs from kGuidA in the last byte alone, so a comparison that stops early would confuse the
// two.
EFI_GUID kGuidB = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x56}};

TEST(FakeFirmware, InstallsAndUninstallsProtocolPairsAllOrNothing) {
  FakeFirmware fw;
  int a = 0, b = 0;
  // This handle already carries Loaded Image, which is why it outlives the removal of both test
  // protocols below.
  EFI_HANDLE handle = fw.ImageHandle();
  EFI_BOOT_SERVICES* bs = fw.BootServices();

  // The variable arguments are GUID and interface pairs, and the closing NULL marks their end.
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&handle, &kGuidA, &a, &kGuidB, &b, NULL), EFI_SUCCESS);
  EXPECT_EQ(handle, fw.ImageHandle());
  EXPECT_EQ(fw.FindProtocol(handle, kGuidA), &a);
  EXPECT_EQ(fw.FindProtocol(handle, kGuidB), &b);

  // A pair already installed fails the call and installs nothing new.
  EFI_HANDLE fresh = nullptr;
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&handle, &kGuidA, &a, NULL), EFI_INVALID_PARAMETER);
  // A null handle asks for a new one. kGuidA is already on the image handle, so this also shows
  // that a GUID has to be unique per handle, not across the database.
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&fresh, &kGuidA, &b, NULL), EFI_SUCCESS);
  EXPECT_NE(fresh, nullptr);
  EXPECT_NE(fresh, handle);

  // A wrong interface pointer removes nothing.
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(handle, &kGuidA, &a, &kGuidB, &a, NULL), EFI_INVALID_PARAMETER);
  // The kGuidA pair was correct in the failed call, yet it stays because the kGuidB pair named &a
  // where &b is installed.
  EXPECT_EQ(fw.FindProtocol(handle, kGuidA), &a);
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(handle, &kGuidA, &a, &kGuidB, &b, NULL), EFI_SUCCESS);
  EXPECT_EQ(fw.FindProtocol(handle, kGuidA), nullptr);
  EXPECT_TRUE(fw.HandleExists(handle));  // still carries Loaded Image

  // A handle that loses its last protocol goes away.
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(fresh, &kGuidA, &b, NULL), EFI_SUCCESS);
  EXPECT_FALSE(fw.HandleExists(fresh));
  // All six calls are listed, including the two that returned EFI_INVALID_PARAMETER.
  EXPECT_EQ(fw.CallLog(),
            (std::vector<std::string>{"InstallMultipleProtocolInterfaces", "InstallMultipleProtocolInterfaces",
                                      "InstallMultipleProtocolInterfaces", "UninstallMultipleProtocolInterfaces",
                                      "UninstallMultipleProtocolInterfaces", "UninstallMultipleProtocolInterfaces"}));
}

TEST(FakeFirmware, LocateHandleBufferReturnsPoolBufferInHandleOrder) {
  FakeFirmware fw;
  EFI_HANDLE first = fw.AddVolume({});
  // Puts a handle without the volume protocol between the two volumes, so the search has to filter
  // as well as keep creation order.
  fw.InstallAcpiTableProtocol();
  EFI_HANDLE second = fw.AddVolume({});
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  ASSERT_EQ(fw.BootServices()->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, NULL, &count, &handles),
            EFI_SUCCESS);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(handles[0], first);
  EXPECT_EQ(handles[1], second);
  EXPECT_TRUE(fw.IsLivePoolBuffer(handles));
  EXPECT_EQ(fw.BootServices()->FreePool(handles), EFI_SUCCESS);
  EXPECT_EQ(fw.LivePoolBuffers(), 0u);
  // The failed search must not leave a buffer behind; the leak check at the end of the test would
  // report it.
  EXPECT_EQ(fw.BootServices()->LocateHandleBuffer(ByProtocol, &kGuidA, NULL, &count, &handles), EFI_NOT_FOUND);
}

TEST(FakeFirmware, PoolReportsDoubleAndForeignFreesAndLeaks) {
  int notPool = 0;
  // The macro demands exactly one non-fatal failure containing the text. The second free must
  // therefore be reported once, and the destructor must find nothing leaked.
  EXPECT_NONFATAL_FAILURE(
      {
        FakeFirmware fw;
        VOID* buffer = nullptr;
        ASSERT_EQ(fw.BootServices()->AllocatePool(EfiBootServicesData, 3, &buffer), EFI_SUCCESS);
        EXPECT_EQ(fw.BootServices()->FreePool(buffer), EFI_SUCCESS);
        EXPECT_EQ(fw.BootServices()->FreePool(buffer), EFI_INVALID_PARAMETER);
      },
      "double free");
  EXPECT_NONFATAL_FAILURE(
      {
        FakeFirmware fw;
        EXPECT_EQ(fw.BootServices()->FreePool(&notPool), EFI_INVALID_PARAMETER);
      },
      "foreign free");
  // The failure comes from the destructor, so the instance has to go out of scope inside the
  // captured block.
  EXPECT_NONFATAL_FAILURE(
      {
        FakeFirmware fw;
        VOID* buffer = nullptr;
        fw.BootServices()->AllocatePool(EfiBootServicesData, 5, &buffer);
      },
      "never freed, of sizes 5");
}

TEST(FakeFirmware, ReadSectionCountsInstancesOfTheAskedTypeOnly) {
  FakeFirmware fw;
  FakeFile file{kGuidA,
                EFI_FV_FILETYPE_FREEFORM,
                {{EFI_SECTION_RAW, {1}}, {EFI_SECTION_VERSION, {2, 2}}, {EFI_SECTION_RAW, {3, 3, 3}}}};
  fw.AddVolume({{file}});
  EFI_FIRMWARE_VOLUME2_PROTOCOL* fv = fw.Volume(0);

  VOID* buffer = nullptr;
  UINTN size = 0;
  UINT32 auth = 1;
  // Instances count from 0 within one type: raw instance 1 is the third section, {3, 3, 3},
  // because the version section between them is skipped.
  ASSERT_EQ(fv->ReadSection(fv, &kGuidA, EFI_SECTION_RAW, 1, &buffer, &size, &auth), EFI_SUCCESS);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(static_cast<UINT8*>(buffer)[0], 3);
  EXPECT_TRUE(fw.IsLivePoolBuffer(buffer));
  fw.BootServices()->FreePool(buffer);
  // The pointer still holds the freed address. A non-null *Buffer means a caller-supplied buffer,
  // so it is cleared to ask for a pool allocation again.
  buffer = nullptr;
  EXPECT_EQ(fv->ReadSection(fv, &kGuidA, EFI_SECTION_RAW, 2, &buffer, &size, &auth), EFI_NOT_FOUND);
  EXPECT_EQ(fv->ReadSection(fv, &kGuidB, EFI_SECTION_RAW, 0, &buffer, &size, &auth), EFI_NOT_FOUND);

  // A probe with no buffer pointer reports size, type and attributes only.
  EFI_FV_FILETYPE type = 0;
  EFI_FV_FILE_ATTRIBUTES attributes = 1;
  ASSERT_EQ(fv->ReadFile(fv, &kGuidA, NULL, &size, &type, &attributes, &auth), EFI_SUCCESS);
  // Contents of 1, 2 and 3 bytes become 5, 6 and 7 with their headers. The first two are padded to
  // 8 and the last is not, giving 23.
  EXPECT_EQ(size, 8u + 8u + 7u);  // 4-byte headers; each section starts 4-byte aligned
  EXPECT_EQ(type, EFI_FV_FILETYPE_FREEFORM);
  // Neither the two failed reads nor the size probe allocated anything.
  EXPECT_EQ(fw.LivePoolBuffers(), 0u);
  // Three ReadSection calls, two of them failed, and one ReadFile: failures are recorded too.
  ASSERT_EQ(fw.VolumeCalls().size(), 4u);
  EXPECT_EQ(fw.VolumeCalls()[0].instance, 1u);
  EXPECT_TRUE(fw.VolumeCalls()[3].bufferPointerNull);
}

TEST(FakeFirmware, FailsTheNthCallOnlyAndLeavesOutputsAlone) {
  FakeFirmware fw;
  fw.InstallAcpiTableProtocol();
  fw.FailCall("LocateProtocol", 2, EFI_DEVICE_ERROR);
  // A marker value no lookup can yield, so an untouched output can be told from a written one.
  VOID* iface = &fw;
  EXPECT_EQ(fw.BootServices()->LocateProtocol(&gEfiAcpiTableProtocolGuid, NULL, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, fw.AcpiTableProtocol());
  iface = &fw;
  // The protocol is installed and the arguments are those of the call before, so the error can
  // only come from the injection.
  EXPECT_EQ(fw.BootServices()->LocateProtocol(&gEfiAcpiTableProtocolGuid, NULL, &iface), EFI_DEVICE_ERROR);
  EXPECT_EQ(iface, &fw);
  // The third call works again, since the injection matches call number 2 alone.
  EXPECT_EQ(fw.BootServices()->LocateProtocol(&gEfiAcpiTableProtocolGuid, NULL, &iface), EFI_SUCCESS);
  // The injected failure counts as a call as well.
  EXPECT_EQ(fw.CallCount("LocateProtocol"), 3u);
}

// What the core reports as the caller's fault fails the test: a service it
// does not provide, a TPL raised downwards.
TEST(FakeFirmware, CallerFaultsTheCoreReportsFailTheTest) {
  EXPECT_NONFATAL_FAILURE(
      {
        FakeFirmware fw;
        fw.BootServices()->Stall(10);
        EXPECT_EQ(fw.CallLog(), std::vector<std::string>{"Stall"});
      },
      "unexpected call of Stall");
  EXPECT_NONFATAL_FAILURE(
      {
        FakeFirmware fw;
        fw.RuntimeServices()->GetTime(nullptr, nullptr);
      },
      "unexpected call of GetTime");
  EXPECT_NONFATAL_FAILURE(
      {
        FakeFirmware fw;
        fw.SetCurrentTpl(TPL_NOTIFY);
        fw.BootServices()->RaiseTPL(TPL_CALLBACK);
      },
      "RaiseTPL to 8 below the current TPL 16");
}

TEST(FakeFirmware, GetVariableAnswersFromTheStore) {
  FakeFirmware fw;
  fw.SetVariable(u"EFIDebug", kGuidA, 7, {1, 2, 3, 4, 5, 6, 7, 8});
  CHAR16 name[] = u"EFIDebug";
  UINT64 data = 0;
  UINTN size = 4;
  EXPECT_EQ(fw.RuntimeServices()->GetVariable(name, &kGuidA, NULL, &size, &data), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(fw.RuntimeServices()->GetVariable(name, &kGuidA, NULL, &size, &data), EFI_SUCCESS);
  EXPECT_EQ(data, 0x0807060504030201u);
  EXPECT_EQ(fw.RuntimeServices()->GetVariable(name, &kGuidB, NULL, &size, &data), EFI_NOT_FOUND);
  EXPECT_EQ(fw.CallCount("GetVariable"), 3u);
}

TEST(FakeFirmware, GuidTextRoundTrips) {
  EFI_GUID guid = GuidFromText("0A6A8929-E21C-4293-883B-425EB8013A2D");
  EXPECT_EQ(guid.Data1, 0x0A6A8929u);
  EXPECT_EQ(guid.Data3, 0x4293);
  // The fourth text group fills Data4[0] and [1], the fifth Data4[2] to [7], so these two checks
  // cover both ends of the array.
  EXPECT_EQ(guid.Data4[0], 0x88);
  EXPECT_EQ(guid.Data4[7], 0x2D);
  // GuidText prints upper-case digits, so only upper-case input comes back identical.
  EXPECT_EQ(GuidText(guid), "0A6A8929-E21C-4293-883B-425EB8013A2D");
}

TEST(FakeFirmware, HobListIsPublishedAsAConfigurationTable) {
  FakeFirmware fw;
  // The layout is 16 bytes of handoff HOB, 32 of GUID HOB and 8 of end marker, which gives the
  // offsets 16 and 48 used below. The builder is a temporary, so the reads below rely on
  // SetHobList having copied its bytes.
  fw.SetHobList(HobListBuilder().Other(EFI_HOB_TYPE_HANDOFF, 16).Guid(kGuidA, 0x1122334455667788u).End());
  EFI_SYSTEM_TABLE* st = fw.SystemTable();
  ASSERT_EQ(st->NumberOfTableEntries, 1u);
  EXPECT_TRUE(SameGuid(st->ConfigurationTable[0].VendorGuid, gEfiHobListGuid));
  const auto* bytes = static_cast<const UINT8*>(st->ConfigurationTable[0].VendorTable);
  EXPECT_EQ(reinterpret_cast<UINTN>(bytes) % 8, 0u);
  const auto* guidHob = reinterpret_cast<const EFI_HOB_GUID_TYPE*>(bytes + 16);
  EXPECT_EQ(guidHob->Header.HobType, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(guidHob->Header.HobLength, 32);
  EXPECT_TRUE(SameGuid(guidHob->Name, kGuidA));
  EXPECT_EQ(reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(bytes + 48)->HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
}

}  // namespace
}  // namespace qv::test
