// The installer built for a board it has no table file for.
#include "InstallerFixture.h"

#include <Library/DebugLib.h>
#include <Quorvalin/Quorvalin.h>

namespace qv::test {
namespace {

TEST_F(InstallerTest, UnknownBoardReportsAndStaysResident) {
  AddProtocols();
  AddFileVolume(kBoard14TableFile, {Raw(MakeTable("B014", 36, 0, 1))});

  // The status of the Config Database lookup: success, so no tear-down.
  EXPECT_EQ(Run(), EFI_SUCCESS);
  ASSERT_EQ(RecordedMessages().size(), 1u);
  EXPECT_EQ(RecordedMessages()[0].level, static_cast<UINTN>(DEBUG_ERROR));
  EXPECT_EQ(RecordedMessages()[0].text, "Error in fetching Board type PcdDefaultBoardId");
  EXPECT_EQ(fw_.CallLog(), (std::vector<std::string>{"LocateProtocol", "LocateProtocol"}));
  EXPECT_TRUE(fw_.InstalledTables().empty());
  EXPECT_TRUE(SameGuid(gTableFileGuid, EFI_GUID{}));
}

}  // namespace
}  // namespace qv::test
