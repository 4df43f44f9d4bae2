// DriverImageEntry built with a required revision (UEFI 2.70).
#include "StartupRecorder.h"

#include <BuildSettings.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Tests/Support/DebugLibRecorder/DebugRecorder.h>
#include <Tests/Support/FirmwareDouble/FakeFirmware.h>

#include <gtest/gtest.h>

namespace qv::test {
namespace {

// A revision keeps the major version in its upper 16 bits and the minor in the lower, so 2.70 is
// (2 << 16) | 70, or 0x20046.
constexpr UINT32 kRequired = EFI_2_70_SYSTEM_TABLE_REVISION;

struct GateCase {
  const char* name;
  UINT32 revision;
  bool passes;
};

void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

class RevisionGateTest : public ::testing::TestWithParam<GateCase> {
 protected:
  void SetUp() override { ResetStartup(); }
  void TearDown() override { ResetStartup(); }
  FakeFirmware fw_;
};

TEST_P(RevisionGateTest, RejectsOnlyRevisionsBelowTheRequiredOne) {
  const GateCase& c = GetParam();
  fw_.SetRevision(c.revision);
  // The failing installer gives a passed gate its own status, EFI_NOT_FOUND, which cannot be
  // mistaken for the gate's EFI_INCOMPATIBLE_VERSION.
  Script().installer = EFI_NOT_FOUND;  // a run that got past the gate also tears down

  EFI_STATUS status = DriverImageEntry(fw_.ImageHandle(), fw_.SystemTable());
  if (c.passes) {
    EXPECT_EQ(status, EFI_NOT_FOUND);
    // Three start-up calls and the destructor.
    EXPECT_EQ(StartupCalls().size(), 4u);
  } else {
    EXPECT_EQ(status, EFI_INCOMPATIBLE_VERSION);
    // A rejected revision returns before the first start-up call and before any capture, with
    // neither a message nor an assertion.
    EXPECT_TRUE(StartupCalls().empty());
    EXPECT_EQ(gBS, nullptr);
    EXPECT_TRUE(RecordedMessages().empty());
  }
  EXPECT_TRUE(RecordedAsserts().empty());
}

// Stops the build if the required revision differs, since the cases below are worked out from
// kRequired.
static_assert(RequiredUefiRevision == kRequired, "this test is built with the 2.70 gate");

// HighMinorBelowMajor is 0x1FFFF: its minor part is far above 70, but as a whole number it is
// below 0x20046, so it must fail.
INSTANTIATE_TEST_SUITE_P(Cases, RevisionGateTest,
                         ::testing::Values(GateCase{"Zero", 0, false}, GateCase{"OneBelow", kRequired - 1, false},
                                           GateCase{"Equal", kRequired, true},
                                           GateCase{"HighMinorBelowMajor", (1u << 16) | 0xFFFF, false},
                                           GateCase{"Above", kRequired + 1, true}),
                         [](const ::testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::test
