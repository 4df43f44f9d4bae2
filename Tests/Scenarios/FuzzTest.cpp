// Fuzzing the image on the emulator: one processor reused across scenarios
// gives what a fresh machine gives, guard pages included, and `fuzz` finds
// the planted fault of the test image and writes it as a scenario that
// `run` replays to the same finding.
#include <Fuzz/Findings.h>
#include <Fuzz/InputDecoder.h>
#include <Machine/Machine.h>
#include <Scenario/Scenario.h>

#include "../FaultyDriver/FaultKinds.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ScratchDir.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <random>

namespace qv::emu {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

const fs::path kBuild = QV_BUILD_DIR;
const fs::path kSource = QV_TEST_SOURCE_DIR;
const fs::path kShipped = kBuild / "Quorvalin.efi";
const fs::path kPlanted = kBuild / "Tests/PlantedFault/Quorvalin-PlantedFault.efi";
const fs::path kFaulty = kBuild / "Tests/FaultyDriver/FaultyDriver.efi";

Scenario Board14() { return LoadScenario(kSource / "Boards/Board14/scenario.toml", ScenarioContext{kBuild, kSource}); }

// What a boot shows, for comparing two machines' runs.
std::string Outcome(const RunResult& r) {
  std::string out = std::string(StopName(r.stop)) + " " + (r.status ? std::to_string(*r.status) : "-") + " " +
                    std::to_string(r.guestInstructions) + " " + std::to_string(r.ioAccesses) + " " +
                    std::to_string(r.emulatedPicoseconds) + " " + std::to_string(r.tables.size()) + " " +
                    std::to_string(r.poolLeaks.size()) + " " + std::to_string(r.imageHandleProtocols.size()) + " " +
                    r.uartText[0];
  if (r.memoryFault) out += " " + DescribeMemoryFault(*r.memoryFault);
  return out;
}

TEST(ScenarioBootTest, DecodedScenariosBootAsOnAFreshMachine) {
  Scenario base = Board14();
  base.instructionBudget = 1'000'000;
  std::vector<uint8_t> image = ReadFileBytes(kShipped, "image");
  ScenarioBoot boot(base, image, kShipped.string());
  std::mt19937 random(15);
  for (int i = 0; i < 40; ++i) {
    std::vector<uint8_t> input(random() % 400);
    for (uint8_t& b : input) b = static_cast<uint8_t>(random());
    Scenario s = fuzz::DecodeScenario(input, base);
    ASSERT_EQ(Outcome(boot.Boot(s)), Outcome(RunMachine(s, image, kShipped.string()))) << "input " << i;
  }
}

TEST(ScenarioBootTest, GuardPagesOfOneBootDoNotReachTheNext) {
  std::vector<uint8_t> image = ReadFileBytes(kFaulty, "image");
  auto withFault = [](unsigned long long fault) {
    Scenario s = ParseScenario("", "fault.toml", kBuild, ScenarioContext{kBuild, kSource});
    s.firmware.configDatabase[kFaultToken] = fault;
    return s;
  };
  ScenarioBoot boot(withFault(kFaultNone), image, kFaulty.string());
  // Faults that leave pages unmapped or protected, each followed by a clean boot.
  for (unsigned long long fault : {kFaultOverflowStore, kFaultUseAfterFree, kFaultWriteCode, kFaultStackOverflow,
                                   kFaultNullRead, kFaultExecuteData}) {
    for (unsigned long long f : {fault, static_cast<unsigned long long>(kFaultNone)}) {
      Scenario s = withFault(f);
      RunResult reused = boot.Boot(s);
      EXPECT_EQ(Outcome(reused), Outcome(RunMachine(s, image, kFaulty.string()))) << "fault " << f;
      EXPECT_EQ(reused.memoryFault.has_value(), f != kFaultNone) << "fault " << f;
    }
  }
  // The pages the many buffers of one boot guarded and freed stay protected
  // into the next until it uses them; a read of one it never uses is no
  // fault on a fresh machine, so none on the reused one either.
  boot.Boot(withFault(kFaultUseAfterFreeAfterReuse));
  Scenario past = withFault(kFaultReadPastGuard);
  RunResult reused = boot.Boot(past);
  EXPECT_EQ(Outcome(reused), Outcome(RunMachine(past, image, kFaulty.string())));
  EXPECT_FALSE(reused.memoryFault.has_value());
}

class FuzzCommandTest : public ::testing::Test {
 protected:
  int Emu(const std::string& args) {
    std::string command = "'" + (kBuild / "quorvalin-emu").string() + "' " + args + " >'" + (dir / "out.txt").string() +
                          "' 2>'" + (dir / "err.txt").string() + "'";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(dir / name);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  qv::test::ScratchDir scratch_{"fuzz"};
  const std::filesystem::path& dir = scratch_.Path();
};

TEST_F(FuzzCommandTest, FindsThePlantedFaultAndItsScenarioReplays) {
  const fs::path findings = dir / "findings";
  ASSERT_EQ(Emu("fuzz --image '" + kPlanted.string() + "' --findings '" + findings.string() + "' --max-total-time 120"),
            3)
      << Read("out.txt") << Read("err.txt");
  std::string out = Read("out.txt");
  EXPECT_THAT(out, HasSubstr("finding after"));
  EXPECT_THAT(out, HasSubstr("exec/s"));
  EXPECT_THAT(out, HasSubstr("guest blocks of the image covered"));
  const fs::path toml = findings / "finding-memory-fault.toml";
  ASSERT_TRUE(fs::exists(toml)) << out;
  std::ifstream summaryFile(findings / "finding-memory-fault.txt");
  std::string summary;
  std::getline(summaryFile, summary);
  EXPECT_THAT(summary, HasSubstr("memory-fault: heap-overflow"));

  // In process: the scenario file boots on a fresh machine to the same finding.
  Scenario replay = LoadScenario(toml, ScenarioContext{kBuild, kSource});
  ASSERT_TRUE(replay.image);
  RunResult r = RunMachine(replay, ReadFileBytes(*replay.image, "image"), replay.image->string());
  std::optional<fuzz::Finding> again = fuzz::JudgeRun(r);
  ASSERT_TRUE(again) << r.stopMessage;
  EXPECT_EQ("memory-fault: " + again->summary, summary);

  // And as a user replays it.
  EXPECT_EQ(Emu("run --scenario '" + toml.string() + "'"), 3);
  EXPECT_THAT(Read("err.txt"), HasSubstr("heap-overflow"));

  // A TOML reader of its own (Python's tomllib) reads the file the writer
  // made as our reader did.
  const std::string python =
      "import sys, tomllib\n"
      "d = tomllib.load(open(sys.argv[1], 'rb'))\n"
      "print(d['image'], ','.join(d['volumes']), d['instruction_budget'], d['entry_tpl'],\n"
      "      sorted(d['board']['uart']), d['protocols']['acpi_table'])\n";
  ASSERT_EQ(std::system(("'" + std::string(QV_PYTHON3) + "' -c \"" + python + "\" '" + toml.string() + "' >'" +
                         (dir / "tomllib.txt").string() + "' 2>&1")
                            .c_str()),
            0)
      << Read("tomllib.txt");
  std::string volumes;
  for (const VolumeConfig& v : replay.firmware.volumes) {
    volumes += (volumes.empty() ? "" : ",") + fs::path(v.path).filename().string();
  }
  EXPECT_EQ(Read("tomllib.txt"), replay.image->string() + " " + volumes + " " +
                                     std::to_string(replay.instructionBudget) + " " +
                                     std::to_string(replay.firmware.entryTpl) + " ['2F8', '3F8'] " +
                                     (replay.firmware.acpiTableProtocol ? "True" : "False") + "\n");
}

TEST_F(FuzzCommandTest, TheShippedImageRunsCleanAndPrintsItsFigures) {
  EXPECT_EQ(Emu("fuzz --findings '" + (dir / "findings").string() + "' --runs 300 -- -seed=14"), 0)
      << Read("out.txt") << Read("err.txt");
  EXPECT_THAT(Read("out.txt"), HasSubstr("exec/s"));
  EXPECT_THAT(Read("out.txt"), HasSubstr("no finding"));
}

}  // namespace
}  // namespace qv::emu
