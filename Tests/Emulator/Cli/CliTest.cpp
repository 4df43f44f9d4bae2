// quorvalin-emu as a user runs it: the default run, the output files, and
// exit code 2 with one line for every kind of bad input (3 for a hang).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

struct Outcome {
  int exit = -1;
  std::string out;
  std::string err;
};

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("qv-cli-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  Outcome Emu(const std::string& args, const std::string& tool = QV_EMU) {
    std::string command = "cd '" + dir.string() + "' && '" + tool + "' " + args + " >out.txt 2>err.txt";
    int status = std::system(command.c_str());
    return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(dir / "out.txt"), Slurp(dir / "err.txt")};
  }

  void Write(const std::string& name, const std::string& text) { std::ofstream(dir / name, std::ios::binary) << text; }

  void ExpectBadInput(const Outcome& o, const std::string& message) {
    EXPECT_EQ(o.exit, 2) << o.err;
    EXPECT_THAT(o.err, HasSubstr(message));
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(o.out, "");
  }

  fs::path dir;
  const fs::path build = QV_BUILD_DIR;
};

TEST_F(CliTest, DefaultRunIsTheSampleBoard) {
  Outcome o = Emu("run --report r.json --tables tables --acpidump dump.txt --trace trace.txt");
  ASSERT_EQ(o.exit, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("== UART 0x3F8 (99 bytes) ==\nReading tables from Storage files"));
  EXPECT_THAT(o.out, HasSubstr("Entry returned EFI_SUCCESS"));
  EXPECT_EQ(o.err, "");

  auto report = nlohmann::json::parse(Slurp(dir / "r.json"));
  EXPECT_EQ(report["status"], 0);
  EXPECT_EQ(report["status_name"], "EFI_SUCCESS");
  EXPECT_EQ(report["uart"]["0x3F8"], report["uart"]["0x2F8"]);
  ASSERT_EQ(report["tables"].size(), 3u);
  for (const auto& t : report["tables"]) {
    EXPECT_EQ(t["signature"], "SSDT");
    EXPECT_EQ(t["checksum_ok"], true);
  }
  EXPECT_EQ(report["image_handle_protocols"].size(), 2u);
  EXPECT_EQ(report["breakpoints"], 0);
  EXPECT_EQ(report["pool_leaks"], 0);
  EXPECT_GT(report["io_accesses"].get<uint64_t>(), 0u);
  EXPECT_GT(report["guest_instructions"].get<uint64_t>(), 0u);
  EXPECT_GT(report["emulated_us"].get<double>(), 0.0);

  // Every access of the trace, one a line after the heading.
  std::string trace = Slurp(dir / "trace.txt");
  EXPECT_EQ(static_cast<uint64_t>(std::count(trace.begin(), trace.end(), '\n')),
            1 + report["io_accesses"].get<uint64_t>() + report["mmio_accesses"].get<uint64_t>());

  // The table files disassemble without a checksum complaint; the dump
  // gives acpixtract the same three tables.
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir / "tables")) {
    ++files;
    if (std::string(QV_IASL).empty()) continue;
    Outcome d = Emu("-d '" + entry.path().string() + "'", QV_IASL);
    EXPECT_EQ(d.exit, 0) << entry.path();
    EXPECT_THAT(d.out + d.err, Not(HasSubstr("ncorrect checksum"))) << entry.path();
  }
  EXPECT_EQ(files, 3);
  if (!std::string(QV_ACPIXTRACT).empty()) {
    Outcome x = Emu("-a dump.txt", QV_ACPIXTRACT);
    EXPECT_EQ(x.exit, 0) << x.out << x.err;
    int extracted = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
      extracted += entry.path().extension() == ".dat";
    }
    EXPECT_EQ(extracted, 3);
  }
}

TEST_F(CliTest, BadImagesAreBadInput) {
  auto image = Slurp(build / "Quorvalin.efi");
  Write("short.efi", image.substr(0, 200));
  std::string notMz = image;
  notMz[0] = 'Z';
  Write("notmz.efi", notMz);
  ExpectBadInput(Emu("run --image short.efi"), "short.efi: ");
  ExpectBadInput(Emu("run --image notmz.efi"), "notmz.efi: ");
  ExpectBadInput(Emu("run --image missing.efi"), "missing.efi: image file not found");
}

TEST_F(CliTest, BadVolumesAreBadInput) {
  auto volume = Slurp(build / "Boards" / "sample.fv");
  Write("short.fv", volume.substr(0, 0x30));
  std::string badChecksum = volume;
  badChecksum[0x32] ^= 0x40;  // a header byte the checksum covers
  Write("sum.fv", badChecksum);
  std::string hugeLength = volume;
  hugeLength[0x27] = 0x7F;  // FvLength far beyond the file
  Write("huge.fv", hugeLength);
  for (const char* name : {"short.fv", "sum.fv", "huge.fv"}) {
    Write("s.toml", std::string("volumes = [\"") + name + "\"]\n");
    ExpectBadInput(Emu("run --scenario s.toml"), name);
  }
}

TEST_F(CliTest, BadScenariosAreBadInput) {
  Write("unknown.toml", "[board]\ncolour = \"blue\"\n");
  ExpectBadInput(Emu("run --scenario unknown.toml"), "unknown.toml:2: board.colour: unknown key");
  Write("syntax.toml", "volumes = [\n");
  ExpectBadInput(Emu("run --scenario syntax.toml"), "syntax.toml:");
  Write("type.toml", "entry_tpl = [1]\n");
  ExpectBadInput(Emu("run --scenario type.toml"), "entry_tpl: must be an integer");
  Write("fail.toml", "[[fail]]\nservice = \"Teleport\"\nstatus = 1\n");
  ExpectBadInput(Emu("run --scenario fail.toml"), "Teleport");
  ExpectBadInput(Emu("run --scenario nowhere.toml"), "nowhere.toml: scenario file not found");
  ExpectBadInput(Emu("run --frobnicate"), "frobnicate");
  ExpectBadInput(Emu("launch"), "launch");
}

TEST_F(CliTest, DirectoriesAndUnusableOutputsAreBadInput) {
  fs::create_directories(dir / "folder");
  Write("t.bin", "tabledata");
  const std::string guid = "0A6A8929-E21C-4293-883B-425EB8013A2D";
  ExpectBadInput(Emu("mkfv -o made.fv --file " + guid + " --raw folder"), "folder: cannot read: Is a directory");
  ExpectBadInput(Emu("inspect folder"), "folder: cannot read: Is a directory");
  ExpectBadInput(Emu("mkfv -o made.fv --file " + guid + " --raw t.bin --file " + guid + " --raw t.bin"),
                 "file " + guid + " is given twice");
  EXPECT_FALSE(fs::exists(dir / "made.fv"));

  // The run itself succeeded and printed its summary; the table files cannot be written.
  Outcome o = Emu("run --tables t.bin");
  EXPECT_EQ(o.exit, 2) << o.err;
  EXPECT_THAT(o.err, HasSubstr("t.bin: cannot create the directory"));
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
}

// The register window may sit anywhere the machine has no RAM, at any
// 256-byte boundary its BAR can hold; over RAM it could never be reached.
TEST_F(CliTest, RegisterWindowPlacement) {
  const struct {
    const char* bar;
    int exit;
    const char* message;
  } cases[] = {
      {"0x10000000", 0, ""},
      {"0x10000100", 0, ""},
      {"0x90000100", 0, ""},
      {"0x00400000", 2, "board: memory range 0x400000-0x13FFFFF overlaps guest RAM 0x1000-0x20FFFFF"},
      {"0x00000100", 2, "board: memory range 0x100-0x10000FF overlaps guest RAM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bar);
    Write("w.toml", std::string("volumes = [\"${build}/Boards/sample.fv\"]\n[board]\nregister_window_bar = ") + c.bar +
                        "\n");
    Outcome o = Emu("run --scenario w.toml");
    if (c.exit == 0) {
      EXPECT_EQ(o.exit, 0) << o.err;
      EXPECT_THAT(o.out, HasSubstr("Installed ACPI tables: 3"));
    } else {
      ExpectBadInput(o, std::string("w.toml: ") + c.message);
    }
  }
}

TEST_F(CliTest, AHungGuestExitsWithThreeNamingTheInstruction) {
  Write("hang.toml", "volumes = [\"${build}/Boards/sample.fv\"]\ninstruction_budget = 5000\n");
  Outcome o = Emu("run --scenario hang.toml --report r.json");
  EXPECT_EQ(o.exit, 3);
  EXPECT_THAT(o.err, HasSubstr("instruction budget of 5000 exhausted at instruction 0x"));
  EXPECT_THAT(o.out, HasSubstr("Entry did not return (hang)"));
  auto report = nlohmann::json::parse(Slurp(dir / "r.json"));
  EXPECT_TRUE(report["status"].is_null());
  EXPECT_EQ(report["exit_code"], 3);
}

TEST_F(CliTest, VolumeCommandsAreReachable) {
  Outcome o = Emu("inspect '" + (build / "Boards" / "sample.fv").string() + "'");
  EXPECT_EQ(o.exit, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("0A6A8929-E21C-4293-883B-425EB8013A2D"));
  Write("t.bin", "tabledata");
  o = Emu("mkfv -o made.fv --file 0A6A8929-E21C-4293-883B-425EB8013A2D --raw t.bin");
  EXPECT_EQ(o.exit, 0) << o.err;
  EXPECT_TRUE(fs::exists(dir / "made.fv"));
}

}  // namespace
