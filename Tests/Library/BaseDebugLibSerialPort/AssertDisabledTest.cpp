// Property mask 0x1E: assertions off, messages on. No assertion expression
// or status is evaluated and nothing is reported.
#include <BuildSettings.h>
#include <Library/DebugLib.h>

#include <gmock/gmock.h>

#include "Tests/Library/BaseDebugLibSerialPort/DebugLibFixture.h"

namespace qv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// 0x1E is 0x1F with bit 0 clear. A build with another mask stops here at compile time instead of
// testing the wrong macros.
static_assert(PcdDebugPropertyMask == 0x1E);

int gEvaluations = 0;

BOOLEAN FailingCheck() {
  ++gEvaluations;
  return FALSE;
}

EFI_STATUS FailingStatus() {
  ++gEvaluations;
  return EFI_NOT_FOUND;
}

using AssertDisabledDebugLibTest = DebugLibTest;

TEST_F(AssertDisabledDebugLibTest, AssertionsAreNeitherEvaluatedNorReported) {
  SetPrintLevel(0xFFFFFFFF);
  gEvaluations = 0;

  // Both helpers would fail if called, so a macro that evaluated its argument would raise
  // gEvaluations and also have something to report.
  ASSERT(FailingCheck());
  ASSERT_EFI_ERROR(FailingStatus());
  ASSERT_RETURN_ERROR(FailingStatus());

  EXPECT_EQ(gEvaluations, 0);
  EXPECT_THAT(Events(), IsEmpty());
  EXPECT_THAT(qv::host::AccessLog(), IsEmpty());
}

TEST_F(AssertDisabledDebugLibTest, MessagesStillGoOutAndANullFormatIsDroppedSilently) {
  SetPrintLevel(DEBUG_ERROR);

  DEBUG((DEBUG_ERROR, "still on"));
  // Called directly, without the DEBUG macro. The two events expected below both belong to the
  // first message, so the null format must add none.
  DebugPrint(DEBUG_ERROR, nullptr);

  EXPECT_THAT(Events(), ElementsAre("capture: still on", "write: still on"));
}

}  // namespace
}  // namespace qv::test
