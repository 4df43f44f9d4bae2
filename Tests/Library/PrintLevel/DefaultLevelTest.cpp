// A build with a non-zero default level (0x80000042): it is the level from
// the start, settled at once; no HOB, TPL, variable or CMOS is looked at.
#include <Guid/GenericVariable.h>
#include <Library/DebugPrintErrorLevelLib.h>

#include <gmock/gmock.h>

#include "Tests/Library/PrintLevel/PrintLevelFixture.h"

namespace qv::test {
namespace {

using ::testing::IsEmpty;

static_assert(PcdDebugPrintErrorLevel == 0x80000042);

using DefaultLevelTest = PrintLevelTest;

TEST_F(DefaultLevelTest, DefaultWinsOverHobAndCmos) {
  SetCmosPrintLevel({0x40, 0, 0, 0});
  firmware_.SetHobList(HobListBuilder().Guid(gEfiGenericVariableGuid, 0x40).End());

  EXPECT_EQ(GetDebugPrintErrorLevel(), 0x80000042u);
  EXPECT_EQ(RunConstructor(), EFI_SUCCESS);
  EXPECT_EQ(GetDebugPrintErrorLevel(), 0x80000042u);

  EXPECT_THAT(qv::host::AccessLog(), IsEmpty());
  EXPECT_THAT(firmware_.TplCalls(), IsEmpty());
  EXPECT_EQ(firmware_.CallCount("GetVariable"), 0u);
}

}  // namespace
}  // namespace qv::test
