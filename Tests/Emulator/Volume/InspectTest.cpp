#include <Volume/Commands.h>
#include <Volume/Inspect.h>

#include <Formats/Depex.h>

#include "ToolRun.h"
#include "VolumeFixtures.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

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
  EXPECT_EQ(err2.str(), "quorvalin-emu inspect: " + (dir / "absent.fv").string() + ": volume file not found\n");
}


// One encoded file, as `mkfv --single-file` writes it, read on its own:
// header, sections and the expression, offsets from the file's start, for
// both erase polarities.
TEST(Inspect, ALoneFirmwareFileShowsItsHeaderSectionsAndDepex) {
  for (bool erasedOnes : {true, false}) {
    SCOPED_TRACE(erasedOnes ? "erase polarity 1" : "erase polarity 0");
    FileRecipe driver;
    driver.name = kBoard15File;
    driver.type = formats::kFileTypeDriver;
    driver.sections = {SectionRecipe{formats::kSectionDxeDepex, {formats::kDepexTrue, formats::kDepexEnd}},
                       Raw("image"), SectionRecipe{formats::kSectionUserInterface, UserInterfaceBody("Driver")}};
    const std::vector<uint8_t> file = EncodeFile(driver, false, erasedOnes);
    std::ostringstream out;
    std::string reason;
    ASSERT_TRUE(InspectAny(file, out, &reason)) << reason;
    EXPECT_EQ(out.str(), fmt::format("Firmware file  size {:#x}  erase polarity {}  (offsets from the file's start)\n"
                                     "  File 0A6A8928-E21B-4292-883B-425EB8013A2C  DRIVER (0x07)  size {:#x}  "
                                     "state valid  at 0x0\n"
                                     "    Section DXE_DEPEX (0x13)  #0  size 0x6  at 0x18  TRUE END\n"
                                     "    Section RAW (0x19)  #0  size 0x9  at 0x20\n"
                                     "    Section USER_INTERFACE (0x15)  #0  size 0x12  at 0x2c  \"Driver\"\n",
                                     file.size(), erasedOnes ? 1 : 0, file.size()));
  }
}

// Bytes of the wrong kind say what they look like, after the reader's own
// stored-and-expected reason.
TEST(Inspect, AFileOfTheWrongKindSaysWhatItLooksLike) {
  std::vector<uint8_t> pe(0x80, 0);
  pe[0] = 'M';
  pe[1] = 'Z';
  std::vector<uint8_t> acpi(0x40, 0);
  std::copy_n("SSDT", 4, acpi.begin());
  acpi[4] = 0x40;
  std::vector<uint8_t> damagedFile = EncodeFile(FileRecipe{kBoard14File, formats::kFileTypeFreeform, true,
                                                           {Raw("tables")}, {}},
                                                false, true);
  damagedFile[0x20] ^= 0xFF;  // a section byte: the file's data checksum no longer holds
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string reason;
  } cases[] = {
      {"a PE image", pe,
       "Signature at offset 0x28: stored 0x0, expected 0x4856465f (bad signature); the file looks like a PE image, "
       "not a firmware volume or one firmware file (.ffs)"},
      {"an ACPI table", acpi,
       "Signature at offset 0x28: stored 0x0, expected 0x4856465f (bad signature); the file looks like an ACPI "
       "table, not a firmware volume or one firmware file (.ffs)"},
      {"text", Bytes("just some text that is long enough for a volume header's signature"),
       "Signature at offset 0x28: stored 0x6c6f7620, expected 0x4856465f (bad signature); neither a firmware volume "
       "nor one firmware file (.ffs)"},
      {"a damaged lone file", damagedFile, "IntegrityCheck.File at offset 0x11: stored "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    std::string reason;
    EXPECT_FALSE(InspectAny(c.bytes, out, &reason));
    EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
  }
}

}  // namespace
}  // namespace qv::emu::volume
