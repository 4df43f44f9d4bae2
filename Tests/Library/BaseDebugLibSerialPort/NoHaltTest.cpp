// Property mask 0x0F: neither breakpoint nor dead loop. The report and the
// signal are all, and the site goes on at once.
#include <BuildSettings.h>
#include <Library/DebugLib.h>
#include <Library/HostSeams.h>

#include <gmock/gmock.h>

#include "Tests/Library/BaseDebugLibSerialPort/DebugLibFixture.h"

namespace qv::test {
namespace {

using ::testing::ElementsAre;

static_assert(PcdDebugPropertyMask == 0x0F);

using NoHaltDebugLibTest = DebugLibTest;

TEST_F(NoHaltDebugLibTest, ReportAndSignalOnlyThenTheSiteContinues) {
  ReleaseDeadLoopsAtOnce();
  bool continued = false;

  const int line = __LINE__ + 1;
  ASSERT(continued);
  continued = true;

  EXPECT_THAT(Events(), ElementsAre(Report("NoHaltTest.cpp", line, "continued"), "signal 0xD2"));
  EXPECT_THAT(qv::host::AccessLog(), ElementsAre(qv::host::IoW(0xCB0, 1, 0xD2)));
  EXPECT_EQ(DeadLoopTurns(), 0);
  EXPECT_TRUE(continued);
}

}  // namespace
}  // namespace qv::test
