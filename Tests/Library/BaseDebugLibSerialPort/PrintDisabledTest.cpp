// Property mask 0x1D: messages off, assertions on. DEBUG issues nothing,
// not even the status line of a status assertion; the report still goes out.
#include <BuildSettings.h>
#include <Library/DebugLib.h>

#include <gmock/gmock.h>

#include "Tests/Library/BaseDebugLibSerialPort/DebugLibFixture.h"

namespace qv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

static_assert(PcdDebugPropertyMask == 0x1D);

int gEvaluations = 0;

const CHAR8* Argument() {
  ++gEvaluations;
  return "argument";
}

using PrintDisabledDebugLibTest = DebugLibTest;

TEST_F(PrintDisabledDebugLibTest, DebugIssuesNothingAndEvaluatesNoArgument) {
  SetPrintLevel(0xFFFFFFFF);
  gEvaluations = 0;

  DEBUG((DEBUG_ERROR, "%a", Argument()));

  EXPECT_EQ(gEvaluations, 0);
  EXPECT_THAT(Events(), IsEmpty());
  EXPECT_EQ(PrintLevelQueries(), 0);
}

TEST_F(PrintDisabledDebugLibTest, StatusAssertionWritesOnlyTheReport) {
  SetPrintLevel(0xFFFFFFFF);
  EFI_STATUS Status = EFI_NOT_FOUND;

  const int line = __LINE__ + 1;
  ASSERT_EFI_ERROR(Status);

  EXPECT_THAT(Events(),
              ElementsAre(Report("PrintDisabledTest.cpp", line, "!EFI_ERROR (Status)"), "signal 0xD2", "breakpoint"));
}

}  // namespace
}  // namespace qv::test
