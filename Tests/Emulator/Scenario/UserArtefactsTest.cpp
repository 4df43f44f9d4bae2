// A file of the build tree a user is shown names the target that builds it
// when it is missing; any other path gets no hint.
#include <Scenario/Scenario.h>
#include <Scenario/UserArtefacts.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace qv::emu {
namespace {

const std::filesystem::path kBuild = QV_BUILD_DIR;

TEST(UserArtefacts, AMissingOneNamesItsTarget) {
  const struct {
    std::filesystem::path path;
    const char* target;  // "" for no hint
  } cases[] = {
      {kBuild / "Boards/board14.fv", "qv_driver_file"},
      {kBuild / "Boards/../Boards/sample.fv", "qv_board_tables"},
      {kBuild / "Tests/PlantedFault/Quorvalin-PlantedFault.efi", "PlantedFaultImage"},
      {kBuild / "Quorvalin.debug.efi", "QuorvalinImage"},
      {kBuild / "Boards/elsewhere.fv", ""},
      {"/somewhere/else/Boards/board14.fv", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    const std::string hint = MissingArtefactHint(c.path);
    if (*c.target == '\0') {
      EXPECT_EQ(hint, "");
      continue;
    }
    EXPECT_THAT(hint, ::testing::HasSubstr(std::string("--target ") + c.target + "` builds it"));
  }
  // As a missing volume reports it.
  try {
    ReadInputFile(kBuild / "Boards/no-such.fv", InputKind::kVolume);
    ADD_FAILURE() << "read";
  } catch (const InputError& e) {
    EXPECT_THAT(e.what(), ::testing::EndsWith("volume file not found"));
  }
}

}  // namespace
}  // namespace qv::emu
