/*
 * Runs the inspection of a firmware volume on images built in memory and checks the printed text.
 * The first test calls InspectVolume directly and looks for each expected line of the tree. The
 * second goes through RunInspect with files on disk, one damaged and one absent, and checks the
 * exit code and the exact error message.
 */
#include <Volume/Commands.h>
#include <Volume/Inspect.h>

#include "ToolRun.h"
#include "VolumeFixtures.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace qv::emu::volume {
namespace {

using namespace qv::emu::testing;

TEST(Inspect, PrintsVolumeFilesAndSectionsWithInstancesPerType) {
  const std::vector<uint8_t> bytes = BuildVolume(TwoBoardRecipe());
  std::ostringstream out;
  ASSERT_TRUE(InspectVolume(bytes, out));
  const std::string text = out.str();
  // The offsets follow from the sizes. The first file starts at 0x48 and its 0x18-byte header puts
  // the first section at 0x60. That section ends at 0x69, and 4-byte alignment moves the next to
  // 0x6c. The file ends at 0x91, and 8-byte alignment puts the second at 0x98.
  for (const char* line : {
           "Volume  FFS2  size 0x1000  erase polarity 1  header 0x48  blocks 1 x 0x1000\n",
           "  File 0A6A8929-E21C-4293-883B-425EB8013A2D  FREEFORM (0x02)  size 0x49  state valid  at 0x48\n",
           "    Section RAW (0x19)  #0  size 0x9  at 0x60\n",
           "    Section USER_INTERFACE (0x15)  #0  size 0x12  at 0x6c  \"Tables\"\n",
           "    Section RAW (0x19)  #1  size 0x8  at 0x80\n",
           "    Section RAW (0x19)  #2  size 0x9  at 0x88\n",
           "  File 0A6A8928-E21B-4292-883B-425EB8013A2C  FREEFORM (0x02)  size 0x21  state valid  at 0x98\n",
           "    Section RAW (0x19)  #0  size 0x9  at 0xb0\n",
           "  Free space  at 0xc0  size 0xf40\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << "missing: " << line << "in:\n" << text;
  }
}

TEST(Inspect, DamagedVolumeShowsTheTreeUpToTheErrorAndExitsTwo) {
  std::vector<uint8_t> bytes = BuildVolume(TwoBoardRecipe());
  // The section starts at 0xB0 with a 4-byte header, so this flips the first data byte and leaves
  // the headers intact. The error names 0xa9, the file checksum field 0x11 bytes into the file
  // header at 0x98.
  bytes[0xB0 + 4] ^= 0xFF;  // board 15's section data: its file checksum no longer holds
  const auto dir = ScratchDir("inspect-damaged");
  WriteBinary(dir / "damaged.fv", bytes);

  std::ostringstream out, err;
  EXPECT_EQ(RunInspect(std::vector<std::string>{(dir / "damaged.fv").string()}, out, err), kExitBadInput);
  EXPECT_NE(out.str().find("File 0A6A8929-E21C-4293-883B-425EB8013A2D"), std::string::npos) << out.str();
  // The reason goes to stderr only, in the one form every command uses.
  EXPECT_EQ(out.str().find("error"), std::string::npos) << out.str();
  EXPECT_EQ(err.str(), "quorvalin-emu inspect: " + (dir / "damaged.fv").string() +
                           ": IntegrityCheck.File at offset 0xa9: stored 0xd4, expected 0x9d (bad checksum)\n");

  std::ostringstream out2, err2;
  EXPECT_EQ(RunInspect(std::vector<std::string>{(dir / "absent.fv").string()}, out2, err2), kExitBadInput);
  EXPECT_EQ(err2.str(),
            "quorvalin-emu inspect: " + (dir / "absent.fv").string() + ": cannot read: No such file or directory\n");
}

}  // namespace
}  // namespace qv::emu::volume
