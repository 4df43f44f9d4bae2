// The installer built for board 15.
#include "InstallerFixture.h"

#include <Quorvalin/Quorvalin.h>

namespace qv::test {
namespace {

// Offers the installer the table files of boards 14 and 15 at once and checks that it installs
// just the table from the board 15 file.
TEST_F(InstallerTest, Board15ReadsItsOwnFile) {
  AddProtocols();
  AddFileVolume(kBoard14TableFile, {Raw(MakeTable("B014", 36, 0, 1))});
  auto table = MakeTable("B015", 36, 0, 2);
  AddFileVolume(kBoard15TableFile, {Raw(table)});

  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_TRUE(SameGuid(gTableFileGuid, kBoard15TableFile)) << GuidText(gTableFileGuid);
  ASSERT_EQ(fw_.InstalledTables().size(), 1u);
  EXPECT_EQ(std::string(fw_.InstalledTables()[0].bytes.begin(), fw_.InstalledTables()[0].bytes.begin() + 4), "B015");
  // Looks at each volume call, so even an unsuccessful try at the other file would show.
  for (const VolumeCall& call : fw_.VolumeCalls()) {
    EXPECT_TRUE(SameGuid(call.name, kBoard15TableFile)) << call.service;
  }
}

}  // namespace
}  // namespace qv::test
