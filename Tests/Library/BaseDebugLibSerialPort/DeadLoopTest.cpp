// Property mask 0x2F: breakpoint bit clear, dead-loop bit set. The report is
// followed by the dead loop's exact port sequence, and the site continues
// once the halt is released.
#include <BuildSettings.h>
#include <Library/DebugLib.h>
#include <Library/HostSeams.h>

#include <gmock/gmock.h>

#include "Tests/Library/BaseDebugLibSerialPort/DebugLibFixture.h"

namespace qv::test {
namespace {

using qv::host::IoR;
using qv::host::IoW;
using ::testing::Each;
using ::testing::ElementsAre;

static_assert(PcdDebugPropertyMask == 0x2F);

constexpr int kTurnsBeforeRelease = 3;
std::vector<size_t> gAccessesAtEachTurn;

void ReleaseOnThirdTurn(volatile UINTN* halt) {
  gAccessesAtEachTurn.push_back(qv::host::AccessLog().size());
  EXPECT_EQ(*halt, 0u);
  if (gAccessesAtEachTurn.size() == kTurnsBeforeRelease) {
    *halt = 1;
  }
}

using DeadLoopDebugLibTest = DebugLibTest;

TEST_F(DeadLoopDebugLibTest, ReportIsFollowedByTheDeadLoopUntilReleased) {
  gAccessesAtEachTurn.clear();
  gHostDeadLoopHook = ReleaseOnThirdTurn;
  bool released = false;

  const int line = __LINE__ + 1;
  ASSERT(released);
  released = true;

  std::vector<qv::host::Access> expected = {IoW(0xCB0, 1, 0xD2)};
  expected.insert(expected.end(), 200000, IoR(0x84, 1, 0xFF));
  expected.push_back(IoW(0xCB0, 1, 0xD2));
  expected.push_back(IoW(0xE8, 4, 0x4C6F6F70));
  const size_t accessesBeforeHalt = expected.size();
  expected.push_back(IoW(0xE8, 4, 0x4C456E64));

  EXPECT_EQ(qv::host::FirstDifference(expected, qv::host::AccessLog()), "");
  // The halt spins between "Loop" and "LEnd" until the hook releases it.
  EXPECT_EQ(gAccessesAtEachTurn.size(), size_t{kTurnsBeforeRelease});
  EXPECT_THAT(gAccessesAtEachTurn, Each(accessesBeforeHalt));
  EXPECT_THAT(Events(), ElementsAre(Report("DeadLoopTest.cpp", line, "released"), "signal 0xD2", "signal 0xD2"));
  EXPECT_TRUE(released);
}

}  // namespace
}  // namespace qv::test
