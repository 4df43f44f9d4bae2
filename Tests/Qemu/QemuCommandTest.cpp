// The `qemu` subcommand end to end, in process: options, summary, JSON
// report keys, and refusal of what q35 cannot take. Needs qemu-system-x86_64.
#include <Firmware/FirmwareConfig.h>
#include <Cli/QemuCommand.h>

#include <gtest/gtest.h>

#include <ScratchDir.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace qv::emu {
namespace {

// Drives the qemu subcommand through its command-line parser inside the test process. Scenario
// writes a scenario file, and Run parses a full command line and gives back the exit code the
// command stored. One test reads the printed summary and the JSON report of a successful run; the
// other two expect InputError to come out of the parse call itself.
const std::filesystem::path kBuild = QV_BUILD_DIR;

class QemuCommandTest : public ::testing::Test {
 protected:
  // The extra text goes ahead of the [board] header, because in TOML a key after a table header
  // belongs to that table. A top-level key such as instruction_budget would otherwise be read as a
  // board key.
  std::filesystem::path Scenario(const std::string& extra) {
    std::filesystem::path file = dir_ / "scenario.toml";
    std::ofstream(file) << "image = \"" << (kBuild / "Quorvalin.efi").string() << "\"\nvolumes = [\""
                        << (kBuild / "Boards/sample.fv").string() << "\"]\n"
                        << extra << "[board]\ncmos_print_level = 0x80000042\n";
    return file;
  }

  int Run(const std::vector<std::string>& args) {
    CLI::App app;
    // Stays -1 unless the command stores a result, so a command that never ran cannot pass for
    // success.
    int exitCode = -1;
    AddQemuCommand(app, exitCode);
    std::vector<std::string> argv = {"quorvalin-emu", "qemu", "--firmware", (kBuild / "Firmware.bin").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<const char*> raw;
    // Pointers are taken once argv has its final contents; adding a string afterwards could
    // reallocate the vector and leave them dangling.
    for (const auto& a : argv) raw.push_back(a.c_str());
    app.parse(static_cast<int>(raw.size()), raw.data());
    return exitCode;
  }

  qv::test::ScratchDir scratch_{"qemu-command"};
  const std::filesystem::path& dir_ = scratch_.Path();
};

TEST_F(QemuCommandTest, SampleBoardSummaryAndReport) {
  std::filesystem::path report = dir_ / "report.json";
  ::testing::internal::CaptureStdout();
  int exitCode = Run({"--scenario", Scenario("").string(), "--report", report.string()});
  // Ends the capture before the checks, so their failure messages reach the real standard output.
  std::string summary = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(exitCode, 0) << summary;
  EXPECT_NE(summary.find("Entry returned EFI_SUCCESS"), std::string::npos) << summary;
  EXPECT_NE(summary.find("== UART 0x2F8"), std::string::npos) << summary;

  nlohmann::json j = nlohmann::json::parse(std::ifstream(report));
  EXPECT_EQ(j["machine"], "qemu-q35");
  EXPECT_EQ(j["status"], 0);
  EXPECT_EQ(j["status_name"], "EFI_SUCCESS");
  // Equality alone would also hold for two empty strings; the text search on the next line rules
  // that out.
  EXPECT_EQ(j["uart"]["0x3F8"], j["uart"]["0x2F8"]);
  EXPECT_NE(j["uart"]["0x3F8"].get<std::string>().find("Reading tables from Storage files"), std::string::npos);
  ASSERT_EQ(j["tables"].size(), 3u);
  for (const auto& t : j["tables"]) {
    EXPECT_EQ(t["signature"], "SSDT");
    EXPECT_EQ(t["checksum_ok"], true);
  }
  EXPECT_EQ(j["breakpoints"], 0);
  EXPECT_EQ(j["pool_leaks"], 0);
  EXPECT_EQ(j["image_handle_protocols"].size(), 2u);
  // This is the exit status of the QEMU process. It is 33 for a run that went well, while the
  // command itself returns 0.
  EXPECT_EQ(j["qemu"]["exit_status"], 33);
  // Measurements that belong to the emulator must be left out of a QEMU report, not written as
  // zero.
  for (const char* absent : {"emulated_us", "io_accesses", "signals", "uart_busy_us"}) {
    EXPECT_FALSE(j.contains(absent)) << absent;
  }
}

// Placed on the host from the debug link beside the image, as the emulator
// places them: a failed assertion's breakpoint and a memory fault, each with
// its innermost function and line and the function it was inlined into.
TEST_F(QemuCommandTest, BreakpointsAndFaultsNameTheirFunctionsAndLines) {
  const struct {
    const char* name;
    std::string scenario;
    int exit;
    const char* place;
  } cases[] = {
      {"assertion", Scenario("[[fail]]\nservice = \"InstallAcpiTable\"\nstatus = \"EFI_OUT_OF_RESOURCES\"\n").string(), 0,
       "(CpuBreakpoint Kit/BaseLib/CpuBreakpoint.cpp:5, in DebugAssert Library/BaseDebugLibSerialPort/DebugLib.cpp:"},
      {"heap overflow", "", 3, ", Commit Tests/FaultyDriver/FaultyDriver.cpp:"},
  };
  std::filesystem::path faulty = dir_ / "faulty.toml";
  std::ofstream(faulty) << "image = \"" << (kBuild / "Tests/FaultyDriver/FaultyDriver.efi").string()
                        << "\"\n[config_database]\n\"0xFA17\" = 3\n";  // kFaultOverflowStore
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStdout();
    int exitCode = Run({"--scenario", c.scenario.empty() ? faulty.string() : c.scenario});
    std::string summary = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(exitCode, c.exit) << summary;
    EXPECT_NE(summary.find(c.place), std::string::npos) << summary;
    if (c.exit == 3) {
      EXPECT_NE(summary.find(", in DriverImageEntry Tests/FaultyDriver/FaultyDriver.cpp:"), std::string::npos) << summary;
    }
  }
}

TEST_F(QemuCommandTest, RefusedScenarioIsBadInput) {
  EXPECT_THROW(Run({"--scenario", Scenario("instruction_budget = 1000\n").string()}), InputError);
}

TEST_F(QemuCommandTest, MissingLoaderIsBadInput) {
  CLI::App app;
  int exitCode = -1;
  AddQemuCommand(app, exitCode);
  std::string scenario = Scenario("").string();
  // Built by hand because Run always passes the firmware from the build directory. The count given
  // to parse must match these six entries, and the scenario string must outlive the call.
  const char* argv[] = {"quorvalin-emu", "qemu",          "--firmware", "/nonexistent/Firmware.bin",
                        "--scenario",    scenario.c_str()};
  EXPECT_THROW(app.parse(6, argv), InputError);
}

}  // namespace
}  // namespace qv::emu
