// DriverImageEntry built for a module that declares an unload function.
#include "StartupRecorder.h"

#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Tests/Support/DebugLibRecorder/DebugRecorder.h>
#include <Tests/Support/FirmwareDouble/FakeFirmware.h>

#include <gtest/gtest.h>

namespace {
// Not covered by ResetStartup, so each parameterised test sets it before entering the driver.
EFI_STATUS gUnloadStatus = EFI_SUCCESS;
}

// Logged directly and not through Record: the two global flags and the assertion count are fixed
// values here and say nothing about the state at the call.
EFI_STATUS EFIAPI RunModuleUnloadList(IN EFI_HANDLE ImageHandle) {
  qv::test::StartupCalls().push_back({"RunModuleUnloadList", ImageHandle, nullptr, false, false, 0});
  return gUnloadStatus;
}

namespace qv::test {
namespace {

class UnloadHandlerTest : public ::testing::TestWithParam<EFI_STATUS> {
 protected:
  void SetUp() override {
    ResetStartup();
    Script().expectedImageHandle = fw_.ImageHandle();
    Script().expectedSystemTable = fw_.SystemTable();
  }
  void TearDown() override { ResetStartup(); }
  FakeFirmware fw_;
};

TEST_P(UnloadHandlerTest, RegistersTheHandlerWhichTearsDownAfterSuccessfulUnload) {
  gUnloadStatus = GetParam();
  ASSERT_EQ(DriverImageEntry(fw_.ImageHandle(), fw_.SystemTable()), EFI_SUCCESS);
  // Registering the handler costs one firmware call, the lookup of the Loaded Image protocol.
  EXPECT_EQ(fw_.CallLog(), (std::vector<std::string>{"HandleProtocol"}));
  // Fatal, because the test calls through this pointer next.
  ASSERT_NE(fw_.LoadedImage()->Unload, nullptr);

  // Drops the start-up calls, so the list below holds only what the unload handler does.
  StartupCalls().clear();
  EXPECT_EQ(fw_.LoadedImage()->Unload(fw_.ImageHandle()), GetParam());
  std::vector<std::string> expected = {"RunModuleUnloadList"};
  // A refused unload leaves the driver loaded, so the destructor must not run and the refusal is
  // returned as it is. With EFI_SUCCESS the list has two entries, with EFI_ACCESS_DENIED one.
  if (!EFI_ERROR(GetParam())) {
    expected.push_back("PrintLevelDestructor");
  }
  EXPECT_EQ(StartupFunctions(), expected);
  EXPECT_EQ(StartupCalls()[0].imageHandle, fw_.ImageHandle());
  if (expected.size() == 2) {
    // The handler is given only an image handle, so the system table it passes to the destructor
    // must have been kept since the entry ran.
    EXPECT_EQ(StartupCalls()[1].systemTable, fw_.SystemTable());
  }
  EXPECT_TRUE(RecordedAsserts().empty());
}

INSTANTIATE_TEST_SUITE_P(Statuses, UnloadHandlerTest, ::testing::Values(EFI_SUCCESS, EFI_ACCESS_DENIED));

// Without the Loaded Image protocol the entry reports it and registers no
// handler, rather than writing through an interface pointer never set.
TEST(UnloadHandlerRegistration, MissingLoadedImageIsReportedAndNothingIsWritten) {
  ResetStartup();
  FakeFirmware fw;
  Script().expectedImageHandle = fw.ImageHandle();
  Script().expectedSystemTable = fw.SystemTable();
  // Makes the first HandleProtocol call fail, which is the one that looks up the loaded image.
  fw.FailCall("HandleProtocol", 1, EFI_UNSUPPORTED);
  // The failed lookup is asserted but does not stop the start-up, so the installer's EFI_SUCCESS
  // is still returned.
  EXPECT_EQ(DriverImageEntry(fw.ImageHandle(), fw.SystemTable()), EFI_SUCCESS);
  EXPECT_EQ(fw.LoadedImage()->Unload, nullptr);
  EXPECT_TRUE(AssertRecorded("!EFI_ERROR (Status)"));
  ResetStartup();
}

}  // namespace
}  // namespace qv::test
