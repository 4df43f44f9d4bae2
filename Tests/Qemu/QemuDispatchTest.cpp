// The dispatcher on QEMU's q35 machine, against the emulator: board14.fv
// with its producers first, late and never there, and each class of
// malformed expression. Needs qemu-system-x86_64.
#include <DispatchCases.h>

#include <Machine/Machine.h>
#include <Qemu/QemuRun.h>

#include <gtest/gtest.h>

#include <ScratchDir.h>

#include <fstream>

namespace qv::emu::qemu {
namespace {

namespace dc = dispatch_cases;

// Runs the driver dispatcher on QEMU and on the emulator with the same scenario text and requires
// the same outcome from both. OnBoth writes the text to one file and feeds it to each machine in
// turn; ExpectSameDispatch then compares the dispatch entries, pass count, serial output, tables
// and status. Each test adds checks on the QEMU result, so that two machines that are wrong in the
// same way do not pass.
const std::filesystem::path kBuild = QV_BUILD_DIR;
const std::filesystem::path kSource = QV_TEST_SOURCE_DIR;

class QemuDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.firmware = kBuild / "Firmware.bin";
    options_.qemu = FindQemu();
  }

  // Runs the scenario text on both machines.
  std::pair<QemuRun, RunResult> OnBoth(const std::string& text) {
    // Each call overwrites the same file. Both runs are finished when OnBoth returns, so a test
    // can call it in a loop.
    std::filesystem::path file = dir_ / "case.toml";
    std::ofstream(file) << text;
    ScenarioContext context{kBuild, kSource};
    QemuRun qemu = RunOnQemu(PlanQemuRun(file, context, kBuild / "Quorvalin.efi"), options_);
    Scenario s = LoadScenario(file, context);
    RunResult emulated = RunMachine(s, dc::ReadBytes(kBuild / "Quorvalin.efi"), "Quorvalin.efi");
    return {std::move(qemu), std::move(emulated)};
  }

  QemuOptions options_;
  qv::test::ScratchDir scratch_{"qemu-dispatch"};
  const std::filesystem::path& dir_ = scratch_.Path();
};

// Built during static initialisation from kBuild, so it must stay below it in this file. The text
// ends inside [board]; whatever is appended has to open with a table header of its own, or its
// keys would land in [board].
const std::string kBoard14 = "volumes = [\"" + (kBuild / "Boards/board14.fv").string() +
                             "\"]\ndispatch = true\n[board]\ncmos_print_level = 0x80000042\n";

// The dispatch as both machines listed it.
void ExpectSameDispatch(const RunResult& q, const RunResult& e) {
  // A failed ASSERT leaves this helper but not the test that called it. Callers therefore check
  // the size again before they index the dispatch list.
  ASSERT_EQ(q.dispatch.size(), e.dispatch.size());
  for (size_t i = 0; i < q.dispatch.size(); ++i) {
    EXPECT_EQ(q.dispatch[i].uiName, e.dispatch[i].uiName);
    EXPECT_EQ(q.dispatch[i].depex, e.dispatch[i].depex);
    EXPECT_EQ(q.dispatch[i].started, e.dispatch[i].started);
    EXPECT_EQ(q.dispatch[i].pass, e.dispatch[i].pass);
    EXPECT_EQ(q.dispatch[i].base, e.dispatch[i].base);
    EXPECT_EQ(q.dispatch[i].notDispatched, e.dispatch[i].notDispatched);
    EXPECT_EQ(q.dispatch[i].detail, e.dispatch[i].detail);
  }
  EXPECT_EQ(q.dispatchPasses, e.dispatchPasses);
  EXPECT_EQ(q.uartText, e.uartText);
  ASSERT_EQ(q.tables.size(), e.tables.size());
  for (size_t i = 0; i < q.tables.size(); ++i) EXPECT_EQ(q.tables[i].bytes, e.tables[i].bytes);
  EXPECT_EQ(q.status, e.status);
}

TEST_F(QemuDispatchTest, ProducersFirstLateAndNever) {
  struct Case {
    const char* protocols;
    bool started;
    uint64_t pass;
  };
  for (const Case& c : {Case{"", true, 1}, Case{"config_database = \"late\"\n", true, 2},
                        Case{"config_database = false\n", false, 0}}) {
    SCOPED_TRACE(c.protocols);
    auto [qemu, emulated] = OnBoth(kBoard14 + "[protocols]\n" + c.protocols);
    const RunResult& q = qemu.result;
    ExpectSameDispatch(q, emulated);
    ASSERT_EQ(q.dispatch.size(), 1u);
    EXPECT_EQ(q.dispatch[0].started, c.started);
    if (c.started) {
      EXPECT_EQ(q.dispatch[0].pass, c.pass);
      EXPECT_EQ(q.status, std::optional<uint64_t>(0));
      ASSERT_EQ(q.tables.size(), 3u);
      for (const auto& t : q.tables) EXPECT_TRUE(t.checksumOk);
      EXPECT_FALSE(q.uartText[0].empty());
    } else {
      EXPECT_EQ(q.dispatch[0].notDispatched, "waiting");
      EXPECT_TRUE(q.tables.empty());
      EXPECT_TRUE(q.uartText[0].empty());
      EXPECT_TRUE(q.uartText[1].empty());
      EXPECT_EQ(q.stop, StopKind::NotStarted);
      EXPECT_EQ(q.ExitCode(), 5);
    }
  }
}

// Two real images: the producer, second in its volume, starts first.
TEST_F(QemuDispatchTest, TheProducerImageStartsFirstAsOnTheEmulator) {
  // The module is listed first but depends on what the producer installs, while the producer's
  // TRUE END is met at once. Pass 1 therefore passes over the module and starts the producer, and
  // pass 2 starts the module.
  auto volume = dc::WriteBytes(
      dir_ / "two.fv",
      dc::DriverVolume(
          {{dc::kModuleFile, dc::Depex(dc::kModuleDepex), dc::ReadBytes(kBuild / "Quorvalin.efi"), "Quorvalin"},
           {dc::kProducerFile, dc::Depex("TRUE END"), dc::ReadBytes(QV_PRODUCER_IMAGE), "ConfigDatabaseProducer"}}));
  // The firmware's own config database is turned off, which leaves the producer image to supply
  // it. The sample volume adds no dispatch entry, so the list holds just the two drivers.
  auto [qemu, emulated] = OnBoth("volumes = [\"" + (kBuild / "Boards/sample.fv").string() + "\", \"" + volume.string() +
                                 "\"]\ndispatch = true\n[protocols]\nconfig_database = false\n" +
                                 "[board]\ncmos_print_level = 0x80000042\n");
  const RunResult& q = qemu.result;
  ExpectSameDispatch(q, emulated);
  ASSERT_EQ(q.dispatch.size(), 2u);
  // Entries keep the order of the files in the volume, not the order in which they started: index
  // 0 is the module, started second.
  EXPECT_EQ(q.dispatch[0].pass, 2u);
  EXPECT_EQ(q.dispatch[1].pass, 1u);
  EXPECT_EQ(q.status, std::optional<uint64_t>(0));
  EXPECT_EQ(q.tables.size(), 3u);
}

TEST_F(QemuDispatchTest, MalformedExpressionsAreRefusedAsOnTheEmulator) {
  const std::vector<uint8_t> image = dc::ReadBytes(kBuild / "Quorvalin.efi");
  // The image is the same working driver in each case, so the expression bytes are the sole reason
  // for a refusal.
  for (const dc::MalformedDepex& c : dc::MalformedDepexCases()) {
    SCOPED_TRACE(c.name);
    // The case name becomes a file name, so it must hold characters the file system accepts.
    auto volume = dc::WriteBytes(dir_ / (std::string(c.name) + ".fv"),
                                 dc::DriverVolume({{dc::kModuleFile, c.bytes, image, "Quorvalin"}}));
    auto [qemu, emulated] = OnBoth("volumes = [\"" + (kBuild / "Boards/sample.fv").string() + "\", \"" +
                                   volume.string() + "\"]\ndispatch = true\n[board]\ncmos_print_level = 0x80000042\n");
    const RunResult& q = qemu.result;
    ExpectSameDispatch(q, emulated);
    ASSERT_EQ(q.dispatch.size(), 1u);
    EXPECT_EQ(q.dispatch[0].notDispatched, "malformed");
    // The detail must name the exact fault of the case, so a refusal for some other reason fails
    // here.
    EXPECT_EQ(q.dispatch[0].detail, formats::DepexFaultText(c.fault));
    EXPECT_TRUE(q.tables.empty());
    EXPECT_TRUE(q.uartText[0].empty());
  }
}

}  // namespace
}  // namespace qv::emu::qemu
