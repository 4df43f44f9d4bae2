#include <Volume/Commands.h>
#include <Volume/Inspect.h>

#include <Formats/Depex.h>
#include <Formats/FirmwareVolume.h>

#include "ToolRun.h"
#include "VolumeFixtures.h"

#include <gtest/gtest.h>
#include <CLI/CLI.hpp>

#include <sstream>
#include <string>
#include <vector>

namespace qv::emu::volume {
namespace {

using namespace qv::emu::testing;
namespace fv = formats;

// The two GUIDs are spelled differently, bare upper case here and braced lower case below, so a
// run that names both also checks that `--file` takes either form.
const std::string kBoard14 = "0A6A8929-E21C-4293-883B-425EB8013A2D";
const std::string kBoard15 = "{0a6a8928-e21b-4292-883b-425eb8013a2c}";

class Mkfv : public ::testing::Test {
 protected:
  void SetUp() override {
    // The running test's name becomes the directory name, so two tests of this fixture do not
    // overwrite each other's files.
    dir = ScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    WriteBinary(dir / "a.bin", Bytes("alpha"));
    WriteBinary(dir / "b.bin", Bytes("beta"));
    // The body of a version section: a 16-bit build number of 1, then the string "v" as 16-bit
    // characters with its terminator.
    WriteBinary(dir / "version.bin", {0x01, 0x00, 'v', 0, 0, 0});
  }

  std::string In(const char* name) const { return (dir / name).string(); }
  std::string Out() const { return (dir / "out.fv").string(); }

  // Both streams are emptied first, so after several runs in one test `err` holds just the last
  // run's text.
  int Run(std::vector<std::string> args) {
    out.str("");
    err.str("");
    return RunMkfv(args, out, err);
  }

  std::vector<fv::FfsFile> FilesOf(const std::vector<uint8_t>& bytes, fv::FirmwareVolume& volume) {
    fv::Result<fv::FirmwareVolume> opened = fv::OpenVolume(Span(bytes));
    EXPECT_TRUE(opened.ok()) << Describe(opened.error());
    volume = opened.value();
    std::vector<fv::FfsFile> files;
    fv::FileWalk walk;
    fv::FfsFile file;
    while (ValueOf(fv::NextFile(volume, walk, file))) {
      files.push_back(file);
    }
    return files;
  }

  std::filesystem::path dir;
  std::ostringstream out;
  std::ostringstream err;
};

TEST_F(Mkfv, SectionsFollowCommandLineOrderPerFile) {
  ASSERT_EQ(Run({"-o", Out(), "--file", kBoard14, "--raw", In("a.bin"), "--ui", "Tables", "--section",
                 "VERSION:" + In("version.bin"), "--section", "0x19:" + In("b.bin"), "--file", kBoard15, "--type",
                 "DRIVER", "--no-checksum", "--section", "raw:" + In("b.bin")}),
            0)
      << err.str();
  EXPECT_TRUE(err.str().empty());
  EXPECT_NE(out.str().find("2 file(s)"), std::string::npos);

  const std::vector<uint8_t> bytes = ReadBinary(Out());
  fv::FirmwareVolume volume;
  const std::vector<fv::FfsFile> files = FilesOf(bytes, volume);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_FALSE(volume.ffs3);
  EXPECT_EQ(files[0].name, kBoard14File);
  EXPECT_EQ(files[0].type, fv::kFileTypeFreeform);

  std::vector<uint8_t> types;
  fv::SectionWalk walk;
  fv::FfsSection section;
  while (ValueOf(fv::NextSection(fv::FileSections(files[0]), walk, section))) {
    types.push_back(section.type);
  }
  EXPECT_EQ(types,
            (std::vector<uint8_t>{fv::kSectionRaw, fv::kSectionUserInterface, fv::kSectionVersion, fv::kSectionRaw}));
  EXPECT_EQ(Text(ValueOf(fv::FindSection(files[0], fv::kSectionRaw, 1)).data), "beta");

  EXPECT_EQ(files[1].name, kBoard15File);
  EXPECT_EQ(files[1].type, fv::kFileTypeDriver);
  EXPECT_EQ(files[1].attributes & fv::kFfsAttribChecksum, 0);
  EXPECT_EQ(Text(ValueOf(fv::FindSection(files[1], fv::kSectionRaw, 0)).data), "beta");
}

TEST_F(Mkfv, VolumeOptionsSetFileSystemErasePolarityAndBlockSize) {
  ASSERT_EQ(Run({"-o", Out(), "--ffs3", "--erase-polarity", "0", "--block-size", "0x200", "--file", kBoard14, "--raw",
                 In("a.bin")}),
            0)
      << err.str();
  fv::FirmwareVolume volume;
  const std::vector<uint8_t> bytes = ReadBinary(Out());
  ASSERT_EQ(FilesOf(bytes, volume).size(), 1u);
  EXPECT_TRUE(volume.ffs3);
  EXPECT_FALSE(volume.erasePolarity);
  EXPECT_EQ(volume.blocks[0].length, 0x200u);
  // The headers and one five-byte section need less than 512 bytes, so the volume fills exactly
  // one block.
  EXPECT_EQ(bytes.size(), 0x200u);
}

TEST_F(Mkfv, BadInputIsOneLineAndExitStatusTwo) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* reason;
  };
  const std::string missing = (dir / "missing.bin").string();
  const std::string ffs = (dir / "one.ffs").string();
  ASSERT_EQ(Run({"-o", ffs, "--single-file", "--file", kBoard15}), 0) << err.str();
  const Case cases[] = {
      {"no output", {"--file", kBoard14, "--raw", In("a.bin")}, "--output"},
      {"section before any file", {"-o", Out(), "--raw", In("a.bin"), "--file", kBoard14}, "before any --file"},
      {"bad GUID", {"-o", Out(), "--file", "0A6A8929-E21C-4293-883B"}, "bad file GUID"},
      {"unknown section type",
       {"-o", Out(), "--file", kBoard14, "--section", "BOGUS:" + In("a.bin")},
       "unknown section type"},
      {"section without a type", {"-o", Out(), "--file", kBoard14, "--section", In("a.bin")}, "TYPE:FILE"},
      {"section type beyond a byte",
       {"-o", Out(), "--file", kBoard14, "--section", "0x119:" + In("a.bin")},
       "does not fit one byte"},
      {"missing input", {"-o", Out(), "--file", kBoard14, "--raw", missing}, "section contents file not found"},
      {"bad file type", {"-o", Out(), "--file", kBoard14, "--type", "SOMETHING"}, "unknown file type"},
      {"block size not a power of two", {"-o", Out(), "--block-size", "1000", "--file", kBoard14}, "block size"},
      {"erase polarity 2", {"-o", Out(), "--erase-polarity", "2", "--file", kBoard14}, "erase-polarity"},
      {"unknown option", {"-o", Out(), "--bogus"}, "bogus"},
      {"output not writable", {"-o", (dir / "no" / "such" / "dir.fv").string(), "--file", kBoard14}, "cannot write"},
      {"unknown depex opcode", {"-o", Out(), "--file", kBoard14, "--depex", "PUSH_ALL END"}, "unknown opcode"},
      {"depex PUSH without GUID", {"-o", Out(), "--file", kBoard14, "--depex", "PUSH END"}, "PUSH wants a GUID"},
      {"single file of two", {"-o", Out(), "--single-file", "--file", kBoard14, "--file", kBoard15}, "exactly one"},
      {"ffs not one file", {"-o", Out(), "--ffs", In("a.bin")}, "not one FFS file"},
      {"option after ffs", {"-o", Out(), "--ffs", ffs, "--raw", In("a.bin")}, "after --ffs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Out());
    EXPECT_EQ(Run(c.args), kExitBadInput);
    const std::string text = err.str();
    EXPECT_EQ(text.rfind("quorvalin-emu mkfv: ", 0), 0u) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_FALSE(std::filesystem::exists(Out()));
  }
}

// A driver file written alone (.ffs) and then placed in a volume as it is:
// the dependency expression assembled from its text, sections in order.
TEST_F(Mkfv, DriverFileAloneAndInAVolume) {
  const std::string ffs = (dir / "driver.ffs").string();
  ASSERT_EQ(Run({"-o", ffs, "--single-file", "--file", kBoard15, "--type", "DRIVER", "--depex",
                 "push " + kBoard14 + " not end", "--section", "PE32:" + In("a.bin"), "--ui", "Driver"}),
            0)
      << err.str();
  const std::vector<uint8_t> file = ReadBinary(ffs);
  ASSERT_EQ(Run({"-o", Out(), "--file", kBoard14, "--raw", In("b.bin"), "--ffs", ffs}), 0) << err.str();
  const std::vector<uint8_t> bytes = ReadBinary(Out());
  fv::FirmwareVolume volume;
  std::vector<fv::FfsFile> files = FilesOf(bytes, volume);
  ASSERT_EQ(files.size(), 2u);
  const fv::FfsFile& driver = files[1];
  EXPECT_EQ(driver.type, fv::kFileTypeDriver);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + static_cast<long>(driver.offset),
                                 bytes.begin() + static_cast<long>(driver.offset + driver.size)),
            file);
  fv::Result<fv::FfsSection> depex = fv::FindSection(driver, fv::kSectionDxeDepex, 0);
  ASSERT_TRUE(depex.ok());
  std::vector<uint8_t> expected = {fv::kDepexPush, 0x29, 0x89, 0x6A,          0x0A,         0x1C, 0xE2,
                                   0x93,           0x42, 0x88, 0x3B,          0x42,         0x5E, 0xB8,
                                   0x01,           0x3A, 0x2D, fv::kDepexNot, fv::kDepexEnd};
  EXPECT_EQ(std::vector<uint8_t>(depex.value().data.data, depex.value().data.data + depex.value().data.size), expected);
  EXPECT_TRUE(fv::FindSection(driver, fv::kSectionPe32, 0).ok());

  std::ostringstream text;
  ASSERT_TRUE(InspectVolume(bytes, text));
  EXPECT_NE(text.str().find("Section DXE_DEPEX (0x13)  #0  size 0x17  at 0x"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("  PUSH " + kBoard14 + " NOT END\n"), std::string::npos) << text.str();
}

// The builders that the emulator's command line mounts as sub-commands.
TEST_F(Mkfv, SubcommandBuildersReportTheirStatus) {
  const std::string good = Out();
  const std::string bad = (dir / "bad.fv").string();
  WriteBinary(bad, Bytes("not a volume"));
  struct Case {
    std::vector<std::string> argv;
    int status;
  };
  // The order matters: the first case writes the volume that the third inspects, and the failing
  // second case in between must leave that file usable.
  const Case cases[] = {
      {{"emu", "mkfv", "-o", good, "--file", kBoard14, "--raw", In("a.bin")}, 0},
      {{"emu", "mkfv", "-o", good, "--raw", In("a.bin")}, kExitBadInput},
      {{"emu", "inspect", good}, 0},
      {{"emu", "inspect", bad}, kExitBadInput},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[1] + " " + c.argv.back());
    CLI::App app("emu");
    // No case expects -1, so a sub-command that is not run, or does not store its status, fails
    // the comparison.
    int status = -1;
    AddMkfvCommand(app, status, out, err);
    AddInspectCommand(app, status, out, err);
    // CLI11 takes a vector of arguments in reverse order and without the program name; stopping
    // one short of `rend()` drops "emu".
    std::vector<std::string> reversed(c.argv.rbegin(), c.argv.rend() - 1);
    app.parse(reversed);
    EXPECT_EQ(status, c.status) << err.str();
  }
}

}  // namespace
}  // namespace qv::emu::volume
