// DriverImageEntry as shipped: start-up order, the captures, the installer's
// status and the tear-down.
#include "StartupRecorder.h"

#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Tests/Support/DebugLibRecorder/DebugRecorder.h>
#include <Tests/Support/FirmwareDouble/FakeFirmware.h>

#include <gtest/gtest.h>

namespace qv::test {
namespace {

using Names = std::vector<std::string>;

// The calls of a start-up whose installer succeeds, in order; a failing installer adds
// PrintLevelDestructor at the end.
const Names kStartup = {"PrintLevelConstructor", "SerialPortInitialize", "InstallBoardAcpiTables"};

class DriverEntryTest : public ::testing::Test {
 protected:
  // The module globals and the recorder outlive a test, so they are reset on both sides of it. The
  // expected handle and table are set after the reset, which would otherwise wipe them, and let
  // the recorder tell captured globals from merely non-null ones.
  void SetUp() override {
    ResetStartup();
    Script().expectedImageHandle = fw_.ImageHandle();
    Script().expectedSystemTable = fw_.SystemTable();
  }
  void TearDown() override { ResetStartup(); }

  EFI_STATUS Enter() { return DriverImageEntry(fw_.ImageHandle(), fw_.SystemTable()); }

  // Assertion texts in the order they were reported, so a test can compare the whole list at once.
  std::vector<std::string> AssertTexts() const {
    std::vector<std::string> texts;
    for (const AssertRecord& record : RecordedAsserts()) {
      texts.push_back(record.description);
    }
    return texts;
  }

  FakeFirmware fw_;  // any firmware service the entry called would fail the test
};

TEST_F(DriverEntryTest, StartupRunsInOrderBeforeAnyGlobalIsSet) {
  EXPECT_EQ(Enter(), EFI_SUCCESS);
  ASSERT_EQ(StartupFunctions(), kStartup);

  const auto& calls = StartupCalls();
  EXPECT_EQ(calls[0].imageHandle, fw_.ImageHandle());
  EXPECT_EQ(calls[0].systemTable, fw_.SystemTable());
  // Null globals during the first two calls and captured ones during the third place both captures
  // between SerialPortInitialize and the installer.
  EXPECT_TRUE(calls[0].globalsNull) << "PrintLevelConstructor ran after a capture";
  EXPECT_TRUE(calls[1].globalsNull) << "SerialPortInitialize ran after a capture";
  EXPECT_TRUE(calls[2].globalsCaptured) << "the installer ran before the captures";
  EXPECT_EQ(calls[2].imageHandle, fw_.ImageHandle());
  EXPECT_EQ(calls[2].systemTable, fw_.SystemTable());

  EXPECT_EQ(gImageHandle, fw_.ImageHandle());
  EXPECT_EQ(gST, fw_.SystemTable());
  EXPECT_EQ(gBS, fw_.BootServices());
  EXPECT_EQ(gRT, fw_.RuntimeServices());
  EXPECT_TRUE(RecordedAsserts().empty());
  EXPECT_TRUE(fw_.CallLog().empty());  // no unload handler is registered
  EXPECT_EQ(fw_.LoadedImage()->Unload, nullptr);
}

// `asserts` lists the assertion texts the run must leave, in order; an empty list means none.
struct InstallerOutcome {
  const char* name;
  EFI_STATUS installer;
  EFI_STATUS destructor;
  bool tearsDown;
  std::vector<std::string> asserts;
};

// Lets GoogleTest show the case name in a failure instead of the raw bytes of the struct.
void PrintTo(const InstallerOutcome& c, std::ostream* os) { *os << c.name; }

class InstallerOutcomeTest : public DriverEntryTest, public ::testing::WithParamInterface<InstallerOutcome> {};

TEST_P(InstallerOutcomeTest, ReturnsTheInstallersStatusAndTearsDownOnlyOnError) {
  const InstallerOutcome& c = GetParam();
  Script().installer = c.installer;
  Script().printLevelDestructor = c.destructor;

  EXPECT_EQ(Enter(), c.installer);

  Names expected = kStartup;
  if (c.tearsDown) {
    expected.push_back("PrintLevelDestructor");
  }
  // Fatal on purpose: the teardown check below takes the last call, which must exist and be the
  // destructor.
  ASSERT_EQ(StartupFunctions(), expected);
  if (c.tearsDown) {
    const StartupCall& teardown = StartupCalls().back();
    EXPECT_EQ(teardown.imageHandle, fw_.ImageHandle());
    EXPECT_EQ(teardown.systemTable, fw_.SystemTable());
    // The globals keep their values through the tear-down.
    EXPECT_TRUE(teardown.globalsCaptured);
  }
  // A failing destructor shows up only here. The entry has already been seen to return the
  // installer's status, EFI_NOT_FOUND, and not the destructor's EFI_INVALID_PARAMETER.
  EXPECT_EQ(AssertTexts(), c.asserts);
}

// The warning case matters because EFI_WARN_STALE_DATA is non-zero yet not an error: a comparison
// with EFI_SUCCESS would tear down a driver that is in use. Case names become part of the test
// names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallerOutcomeTest,
    ::testing::Values(InstallerOutcome{"Success", EFI_SUCCESS, EFI_SUCCESS, false, {}},
                      InstallerOutcome{"WarningCountsAsSuccess", EFI_WARN_STALE_DATA, EFI_SUCCESS, false, {}},
                      InstallerOutcome{"ErrorTearsDown", EFI_NOT_FOUND, EFI_SUCCESS, true, {}},
                      InstallerOutcome{"FailedTearDownIsAssertedNotReturned",
                                       EFI_NOT_FOUND,
                                       EFI_INVALID_PARAMETER,
                                       true,
                                       {"!EFI_ERROR (Status)"}}),
    [](const ::testing::TestParamInfo<InstallerOutcome>& info) { return std::string(info.param.name); });

TEST_F(DriverEntryTest, StartupFailuresAreAssertedAndTheSequenceGoesOn) {
  // Both steps before the captures fail, yet the installer still runs and its status alone decides
  // what the entry returns.
  Script().printLevelConstructor = EFI_OUT_OF_RESOURCES;
  Script().serialPortInitialize = RETURN_DEVICE_ERROR;
  Script().installer = EFI_SUCCESS;

  EXPECT_EQ(Enter(), EFI_SUCCESS);
  ASSERT_EQ(StartupFunctions(), kStartup);
  // Each failure is reported right after its own call, by its own check.
  EXPECT_EQ(StartupCalls()[1].assertsBefore, 1u);
  // One assertion from the constructor and one from the serial port; the captures between them and
  // the installer add none.
  EXPECT_EQ(StartupCalls()[2].assertsBefore, 2u);
  // The texts differ because the first status is tested with EFI_ERROR and the second with
  // RETURN_ERROR, which shows which check fired.
  EXPECT_EQ(AssertTexts(), (Names{"!EFI_ERROR (Status)", "!RETURN_ERROR (Status)"}));
  for (const AssertRecord& record : RecordedAsserts()) {
    EXPECT_EQ(record.file, "AutoGen.cpp");
  }
  EXPECT_TRUE(StartupCalls()[2].globalsCaptured);
}

TEST_F(DriverEntryTest, StartupWarningsAreNotAsserted) {
  // Warning codes have the top bit clear, so neither EFI_ERROR nor RETURN_ERROR is true for them.
  Script().printLevelConstructor = EFI_WARN_STALE_DATA;
  Script().serialPortInitialize = RETURN_WARN_BUFFER_TOO_SMALL;

  EXPECT_EQ(Enter(), EFI_SUCCESS);
  EXPECT_TRUE(RecordedAsserts().empty());
}

// With no required revision, no revision is too low.
TEST_F(DriverEntryTest, AnyRevisionPassesTheShippedGate) {
  for (UINT32 revision : {0u, 1u, 0xFFFFFFFFu}) {
    // Without this the call list would grow to six and then nine entries, and the globals of the
    // previous round would still be set.
    ResetStartup();
    fw_.SetRevision(revision);
    EXPECT_EQ(Enter(), EFI_SUCCESS) << revision;
    EXPECT_EQ(StartupFunctions(), kStartup) << revision;
  }
}

TEST_F(DriverEntryTest, CapturesAssertEachNullValueAfterStoringIt) {
  // A zeroed table is itself a valid pointer but holds null service tables. So gST raises no
  // assertion, while the null handle, gBS and gRT raise one each, in the order the captures store
  // them.
  EFI_SYSTEM_TABLE empty{};
  EXPECT_EQ(CaptureBootServices(nullptr, &empty), EFI_SUCCESS);
  EXPECT_EQ(CaptureRuntimeServices(nullptr, &empty), EFI_SUCCESS);
  EXPECT_EQ(AssertTexts(), (Names{"gImageHandle != ((void *) 0)", "gBS != ((void *) 0)", "gRT != ((void *) 0)"}));
  EXPECT_EQ(gST, &empty);

  // The runtime table comes from the argument, not through gST.
  ResetStartup();
  // Run alone after a reset, the runtime capture must fill gRT and leave gST null, which shows it
  // does not depend on the boot services capture having run first.
  EXPECT_EQ(CaptureRuntimeServices(fw_.ImageHandle(), fw_.SystemTable()), EFI_SUCCESS);
  EXPECT_EQ(gRT, fw_.RuntimeServices());
  EXPECT_EQ(gST, nullptr);
}

}  // namespace
}  // namespace qv::test
