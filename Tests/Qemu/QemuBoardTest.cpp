// The sample board on QEMU's q35 machine, compared with the emulator: the
// same serial bytes on both UARTs and the same installed tables, byte for
// byte. Needs qemu-system-x86_64.
#include <Firmware/Status.h>
#include <Machine/Machine.h>
#include <Qemu/QemuRun.h>
#include <Report/Report.h>

#include <gtest/gtest.h>

#include <ScratchDir.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <sstream>

namespace qv::emu::qemu {
namespace {

// Runs the installer image on QEMU and on the emulator and compares what each run left behind. The
// fixture turns a scenario file into a RunResult by two routes: OnQemu plans the run and starts
// QEMU with the loader firmware, while OnEmulator loads the scenario and runs the machine in
// process. The tests first check the QEMU result by itself, then use the emulator's result as the
// reference. Scenarios that differ from the sample board are written into a scratch directory for
// the test.
const std::filesystem::path kBuild = QV_BUILD_DIR;
const std::filesystem::path kSource = QV_TEST_SOURCE_DIR;

// {0A6A8929-E21C-4293-883B-425EB8013A2D} as stored.
constexpr uint8_t kBoard14File[16] = {0x29, 0x89, 0x6A, 0x0A, 0x1C, 0xE2, 0x93, 0x42,
                                      0x88, 0x3B, 0x42, 0x5E, 0xB8, 0x01, 0x3A, 0x2D};
constexpr size_t kFfsHeaderChecksum = 16;  // IntegrityCheck.Checksum.Header (PI 1.8 Vol. 3, 2.2.3)

class QemuBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.firmware = kBuild / "Firmware.bin";
    options_.qemu = FindQemu();  // fails the test with the install hint when QEMU is missing
  }

  ScenarioContext Context() const { return ScenarioContext{kBuild, kSource}; }

  QemuRun OnQemu(const std::filesystem::path& scenario) {
    return RunOnQemu(PlanQemuRun(scenario, Context(), kBuild / "Quorvalin.efi"), options_);
  }
  RunResult OnEmulator(const std::filesystem::path& scenario) {
    Scenario s = LoadScenario(scenario, Context());
    std::filesystem::path image = s.image.value_or(kBuild / "Quorvalin.efi");
    return RunMachine(s, ReadInputFile(image, InputKind::kImage), image.string());
  }

  QemuOptions options_;
  qv::test::ScratchDir scratch_{"qemu-board"};
  // Initialised from scratch_, so it must stay declared after it: members are initialised in
  // declaration order.
  const std::filesystem::path& dir_ = scratch_.Path();
};

bool Has(const std::vector<ProtocolEntry>& protocols, const Guid& guid) {
  return std::any_of(protocols.begin(), protocols.end(), [&](const ProtocolEntry& p) { return p.guid == guid; });
}

TEST_F(QemuBoardTest, SampleBoardMatchesTheEmulator) {
  options_.workDir = dir_;
  QemuRun qemu = OnQemu(kSource / "Boards/Board14/scenario.toml");
  const RunResult& q = qemu.result;
  // The work directory keeps the records as text, a line each.
  std::ifstream text(dir_ / "report.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "qv-report begin 4 q35");
  EXPECT_EQ(lines.back(), "qv-report end");
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("call ", 0) == 0; }),
            static_cast<std::ptrdiff_t>(q.calls.size()));
  ASSERT_TRUE(q.status.has_value()) << q.stopMessage;
  EXPECT_EQ(StatusName(*q.status), "EFI_SUCCESS");
  EXPECT_EQ(qemu.report.pciExpressId, 0x29C08086u);  // the q35 host bridge, through the window
  EXPECT_EQ(qemu.report.cmosPrintLevel, 0x80000042u);
  EXPECT_NE(q.image.base, q.image.preferredBase);
  EXPECT_GT(q.image.relocations, 0u);
  ASSERT_EQ(q.tables.size(), 3u);
  for (const auto& t : q.tables) {
    EXPECT_TRUE(t.checksumOk) << t.Signature() << " " << t.OemTableId();
  }
  EXPECT_TRUE(Has(q.imageHandleProtocols, guids::kDebugMaskProtocol));
  EXPECT_TRUE(q.poolLeaks.empty());
  EXPECT_TRUE(q.breakpoints.empty());

  RunResult e = OnEmulator(kSource / "Tests/Qemu/q35-board14.toml");
  ASSERT_TRUE(e.status.has_value()) << e.stopMessage;
  EXPECT_EQ(*e.status, *q.status);
  ASSERT_FALSE(q.uartText[0].empty());
  for (unsigned i = 0; i < 2; ++i) {
    EXPECT_EQ(q.uartText[i], e.uartText[i]) << "UART " << kUartNames[i];
  }
  ASSERT_EQ(e.tables.size(), q.tables.size());
  for (size_t i = 0; i < q.tables.size(); ++i) {
    EXPECT_EQ(q.tables[i].bytes, e.tables[i].bytes) << "table " << i;
  }
}

// Other boards' images where q35 can stand for their board: board 15's
// tables, and flow control with cable detection, since q35's 16550s
// behind a file report CTS and DSR up (a cable, the far end ready) as the
// emulator's do by default. The PCI consoles need a PCI 16550 with its
// FIFOs on (and, in memory space, a memory BAR), which q35 does not give.
struct BoardOnQemu {
  const char* name;
  const char* image;
  size_t tables;
};

void PrintTo(const BoardOnQemu& c, std::ostream* os) { *os << c.name; }

class QemuBoardImageTest : public QemuBoardTest, public ::testing::WithParamInterface<BoardOnQemu> {};

TEST_P(QemuBoardImageTest, MatchesTheEmulator) {
  const BoardOnQemu& c = GetParam();
  std::filesystem::path scenario = dir_ / (std::string(c.name) + ".toml");
  std::ofstream(scenario) << "image = \"" << (kBuild / c.image).string() << "\"\n"
                          << "volumes = [\"" << (kBuild / "Boards/sample.fv").string() << "\"]\n"
                          << "[board]\ncmos_print_level = 0x80000042\n";
  QemuRun qemu = OnQemu(scenario);
  const RunResult& q = qemu.result;
  ASSERT_TRUE(q.status.has_value()) << q.stopMessage;
  EXPECT_EQ(StatusName(*q.status), "EFI_SUCCESS");
  ASSERT_EQ(q.tables.size(), c.tables);
  for (const auto& t : q.tables) {
    EXPECT_TRUE(t.checksumOk) << t.OemTableId();
  }

  Scenario s = LoadScenario(kSource / "Tests/Qemu/q35-board14.toml", Context());
  RunResult e = RunMachine(s, ReadInputFile(kBuild / c.image, InputKind::kImage), c.image);
  ASSERT_TRUE(e.status.has_value()) << e.stopMessage;
  EXPECT_EQ(*e.status, *q.status);
  ASSERT_FALSE(q.uartText[0].empty());
  for (unsigned i = 0; i < 2; ++i) {
    EXPECT_EQ(q.uartText[i], e.uartText[i]) << "UART " << kUartNames[i];
  }
  ASSERT_EQ(e.tables.size(), q.tables.size());
  for (size_t i = 0; i < q.tables.size(); ++i) {
    EXPECT_EQ(q.tables[i].bytes, e.tables[i].bytes) << "table " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, QemuBoardImageTest,
                         ::testing::Values(BoardOnQemu{"Board15", "Quorvalin-Board15.efi", 1},
                                           BoardOnQemu{"FlowControl", "Quorvalin-FlowControl.efi", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QemuBoardTest, TableFileAbsentUninstallsTheDebugMaskProtocol) {
  // The sample volume with board 14's file renamed: the volume is there,
  // the table file is not.
  auto volume = ReadInputFile(kBuild / "Boards/sample.fv", InputKind::kVolume);
  auto at = std::search(volume.begin(), volume.end(), std::begin(kBoard14File), std::end(kBoard14File));
  ASSERT_NE(at, volume.end());
  at[0] = static_cast<uint8_t>(at[0] + 1);
  at[kFfsHeaderChecksum] = static_cast<uint8_t>(at[kFfsHeaderChecksum] - 1);  // the header still sums to 0
  std::filesystem::path fv = dir_ / "no-board14.fv";
  std::ofstream(fv, std::ios::binary)
      .write(reinterpret_cast<const char*>(volume.data()), static_cast<std::streamsize>(volume.size()));
  std::filesystem::path scenario = dir_ / "no-table-file.toml";
  std::ofstream(scenario) << "volumes = [\"" << fv.string() << "\"]\n[board]\ncmos_print_level = 0x80000042\n";

  QemuRun qemu = OnQemu(scenario);
  const RunResult& q = qemu.result;
  ASSERT_TRUE(q.status.has_value()) << q.stopMessage;
  EXPECT_EQ(StatusName(*q.status), "EFI_NOT_FOUND");
  EXPECT_NE(q.uartText[0].find("Error in locating USB port XHCI protocol"), std::string::npos) << q.uartText[0];
  EXPECT_FALSE(Has(q.imageHandleProtocols, guids::kDebugMaskProtocol));
  EXPECT_TRUE(Has(q.imageHandleProtocols, guids::kLoadedImageProtocol));
  EXPECT_TRUE(q.tables.empty());
  EXPECT_TRUE(q.poolLeaks.empty());

  RunResult e = OnEmulator(scenario);
  ASSERT_TRUE(e.status.has_value()) << e.stopMessage;
  EXPECT_EQ(*e.status, *q.status);
  for (unsigned i = 0; i < 2; ++i) {
    EXPECT_EQ(q.uartText[i], e.uartText[i]) << "UART " << kUartNames[i];
  }
}

// The print level given as the four CMOS bytes the driver reads (and a
// byte of battery-backed RAM beside them) reaches q35's CMOS as it reaches
// the emulator's: the same print level, the same serial text.
TEST_F(QemuBoardTest, CmosBytesReachQ35) {
  std::filesystem::path scenario = dir_ / "cmos-bytes.toml";
  std::ofstream(scenario) << "volumes = [\"" << (kBuild / "Boards/sample.fv").string() << "\"]\n"
                          << "[board.cmos]\n\"0x7A\" = 0x42\n\"0x7B\" = 0\n\"0x7C\" = 0\n\"0x7D\" = 0x80\n"
                          << "\"0x40\" = 0x5A\n";
  QemuRun qemu = OnQemu(scenario);
  ASSERT_TRUE(qemu.result.status.has_value()) << qemu.result.stopMessage;
  EXPECT_EQ(qemu.report.cmosPrintLevel, 0x80000042u);
  RunResult e = OnEmulator(scenario);
  for (unsigned i = 0; i < 2; ++i) {
    EXPECT_EQ(qemu.result.uartText[i], e.uartText[i]) << "UART " << kUartNames[i];
  }
  EXPECT_NE(e.uartText[0].find("Reading tables from Storage files"), std::string::npos) << e.uartText[0];
}

// An injected failure that fired is listed with its call, status and
// caller, the same on both machines, beside one that never fired.
TEST_F(QemuBoardTest, FiredInjectionsAreListedOnBothMachines) {
  std::filesystem::path scenario = dir_ / "fired.toml";
  std::ofstream(scenario) << "volumes = [\"" << (kBuild / "Boards/sample.fv").string() << "\"]\n"
                          << "[[fail]]\nservice = \"InstallAcpiTable\"\ncall = 2\nstatus = \"EFI_OUT_OF_RESOURCES\"\n"
                          << "[[fail]]\nservice = \"ReadSection\"\ncall = 9\nstatus = \"EFI_DEVICE_ERROR\"\n";
  const QemuRun qemu = OnQemu(scenario);
  const RunResult& q = qemu.result;
  const RunResult e = OnEmulator(scenario);
  for (const RunResult* r : {&q, &e}) {
    const std::vector<FiredFailure> fired = FiredFailures(r->calls);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].service, "InstallAcpiTable");
    EXPECT_EQ(fired[0].call, 2u);
    EXPECT_EQ(StatusName(fired[0].status), "EFI_OUT_OF_RESOURCES");
    EXPECT_GE(fired[0].caller, r->image.base);
    EXPECT_LT(fired[0].caller, r->image.base + r->image.size);
    const nlohmann::json j = JsonReport(*r);
    ASSERT_EQ(j["fired_failures"].size(), 1u);
    EXPECT_EQ(j["fired_failures"][0]["call"], 2);
    EXPECT_EQ(j["fired_failures"][0]["caller"], fired[0].caller);
    ASSERT_EQ(j["unfired_failures"].size(), 1u);
    EXPECT_EQ(j["unfired_failures"][0]["service"], "ReadSection");
    std::ostringstream summary;
    if (r == &q) {
      WriteQemuSummary(qemu, summary);
    } else {
      WriteSummary(*r, summary);
    }
    EXPECT_NE(summary.str().find("Injected failures that fired: 1\n  InstallAcpiTable call 2 returned "
                                 "EFI_OUT_OF_RESOURCES to 0x"),
              std::string::npos)
        << summary.str();
  }
  EXPECT_EQ(FiredFailures(q.calls)[0].caller, FiredFailures(e.calls)[0].caller);
}

TEST_F(QemuBoardTest, AssertionBreakpointIsRecordedAndResumed) {
  // The second install fails: ASSERT_EFI_ERROR reports it and stops at
  // INT3, which the loader records and resumes; the installer then ends.
  std::filesystem::path scenario = dir_ / "install-fails.toml";
  // Call numbers count from 1, so the first InstallAcpiTable succeeds and the second returns the
  // error. That is why one table is left below.
  std::ofstream(scenario) << "volumes = [\"" << (kBuild / "Boards/sample.fv").string() << "\"]\n"
                          << "[board]\ncmos_print_level = 0x80000042\n"
                          << "[[fail]]\nservice = \"InstallAcpiTable\"\ncall = 2\nstatus = \"EFI_OUT_OF_RESOURCES\"\n";
  QemuRun qemu = OnQemu(scenario);
  const RunResult& q = qemu.result;
  ASSERT_TRUE(q.status.has_value()) << q.stopMessage;
  EXPECT_EQ(StatusName(*q.status), "EFI_SUCCESS");
  EXPECT_EQ(q.tables.size(), 1u);
  ASSERT_EQ(q.AssertionReports().size(), 1u) << q.uartText[0];

  RunResult e = OnEmulator(scenario);
  ASSERT_EQ(q.breakpoints.size(), 1u);
  ASSERT_EQ(e.breakpoints.size(), 1u);
  // Compares offsets into the image, since the two machines may load it at different bases and the
  // absolute addresses would then differ.
  EXPECT_EQ(q.breakpoints[0].address - q.image.base, e.breakpoints[0].address - e.image.base);
  for (unsigned i = 0; i < 2; ++i) {
    EXPECT_EQ(q.uartText[i], e.uartText[i]) << "UART " << kUartNames[i];
  }
}

TEST_F(QemuBoardTest, InjectedFailureReachesTheImage) {
  std::filesystem::path scenario = dir_ / "no-acpi.toml";
  // Sets up two failures: the first stops the driver at its first LocateProtocol, which keeps it
  // from ever reaching the third ReadSection call that the second one waits for.
  std::ofstream(scenario) << "volumes = [\"" << (kBuild / "Boards/sample.fv").string() << "\"]\n"
                          << "[board]\ncmos_print_level = 0x80000042\n"
                          << "[[fail]]\nservice = \"LocateProtocol\"\ncall = 1\nstatus = \"EFI_INVALID_PARAMETER\"\n"
                          << "[[fail]]\nservice = \"ReadSection\"\ncall = 3\nstatus = \"EFI_NOT_FOUND\"\n";
  QemuRun qemu = OnQemu(scenario);
  const RunResult& q = qemu.result;
  ASSERT_TRUE(q.status.has_value()) << q.stopMessage;
  // The driver hands the injected code back unchanged as its own status.
  EXPECT_EQ(StatusName(*q.status), "EFI_INVALID_PARAMETER");
  EXPECT_NE(q.uartText[0].find("Error in locating AcpiTable protocol"), std::string::npos) << q.uartText[0];
  EXPECT_TRUE(std::any_of(q.calls.begin(), q.calls.end(),
                          [](const ServiceCallRecord& c) { return c.service == "LocateProtocol" && c.injected; }));

  RunResult e = OnEmulator(scenario);
  EXPECT_EQ(q.uartText[0], e.uartText[0]);
  // The driver stopped before reading any section: on both machines the
  // ReadSection failure never fired, and both say so.
  ASSERT_EQ(q.unfiredFailures.size(), 1u);
  EXPECT_EQ(q.unfiredFailures[0].service, "ReadSection");
  ASSERT_EQ(e.unfiredFailures.size(), 1u);
  EXPECT_EQ(e.unfiredFailures[0].call, 3u);
}

}  // namespace
}  // namespace qv::emu::qemu
