// Property mask 0x3F: breakpoint and dead-loop bits both set. The
// breakpoint wins; the dead loop is never entered.
#include <BuildSettings.h>
#include <Library/DebugLib.h>
#include <Library/HostSeams.h>

#include <gmock/gmock.h>

#include "Tests/Library/BaseDebugLibSerialPort/DebugLibFixture.h"

namespace qv::test {
namespace {

using ::testing::ElementsAre;

static_assert(PcdDebugPropertyMask == 0x3F);

using BothHaltsDebugLibTest = DebugLibTest;

TEST_F(BothHaltsDebugLibTest, BreakpointTakesPrecedenceOverTheDeadLoop) {
  ReleaseDeadLoopsAtOnce();
  bool continued = false;

  const int line = __LINE__ + 1;
  ASSERT(continued);
  continued = true;

  EXPECT_THAT(Events(), ElementsAre(Report("BothHaltsTest.cpp", line, "continued"), "signal 0xD2", "breakpoint"));
  EXPECT_EQ(qv::host::FirstDifference({qv::host::IoW(0xCB0, 1, 0xD2)}, qv::host::AccessLog()), "");
  EXPECT_EQ(DeadLoopTurns(), 0);
  EXPECT_TRUE(continued);
}

}  // namespace
}  // namespace qv::test
