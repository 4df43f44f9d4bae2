// Fuzzing the image on the emulator: one processor reused across scenarios
// gives what a fresh machine gives, guard pages included, and `fuzz` finds
// the planted fault of the test image and writes it as a scenario that
// `run` replays to the same finding.
#include <Fuzz/Findings.h>
#include <Fuzz/InputDecoder.h>
#include <Machine/Machine.h>
#include <Scenario/Scenario.h>
#include <Timeline/FaultLocation.h>
#include <Timeline/FunctionTracer.h>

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
using ::testing::Not;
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
  std::vector<uint8_t> image = ReadInputFile(kShipped, InputKind::kImage);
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
  std::vector<uint8_t> image = ReadInputFile(kFaulty, InputKind::kImage);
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
  // In the scratch folder, where -jobs leaves its fuzz-N.log files.
  int Shell(const std::string& command) {
    int status = std::system(("cd '" + dir.string() + "' && " + command + " >'" + (dir / "out.txt").string() + "' 2>'" +
                              (dir / "err.txt").string() + "'")
                                 .c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int Emu(const std::string& args) { return Shell("'" + (kBuild / "quorvalin-emu").string() + "' " + args); }
  std::string Findings(const std::string& name) { return " --findings '" + (dir / name).string() + "' "; }
  // `run` on a finding's scenario shows the planted fault.
  void ExpectReplaysTheHeapOverflow(const fs::path& toml) {
    ASSERT_TRUE(fs::exists(toml)) << Read("out.txt") << Read("err.txt");
    EXPECT_EQ(Emu("run --scenario '" + toml.string() + "'"), 3);
    EXPECT_THAT(Read("err.txt"), HasSubstr("heap-overflow"));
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
  RunResult r = RunMachine(replay, ReadInputFile(*replay.image, InputKind::kImage), replay.image->string());
  // The fuzzer placed its finding with the debug link beside the image: so does the replay.
  fs::path debug = *replay.image;
  debug.replace_extension(".debug.efi");
  LocateRunFault(
      r, LoadSymbolsFor(debug.string(), ReadInputFile(*replay.image, InputKind::kImage), replay.image->string()));
  std::optional<fuzz::Finding> again = fuzz::JudgeRun(r);
  EXPECT_THAT(again ? again->summary : "", HasSubstr(", in DriverImageEntry Library/UefiDriverEntryPoint/"));
  ASSERT_TRUE(again) << r.stopMessage;
  EXPECT_EQ("memory-fault: " + again->summary, summary);

  // And as a user replays it.
  ExpectReplaysTheHeapOverflow(toml);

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

// libFuzzer's parallel modes start the inner processes from this program's
// own path with the same image and scenario: on the shipped image two of
// them fuzz at once, and on the planted-fault image (at a path the shell
// would split) an inner process's finding is written as a scenario that
// replays. A word libFuzzer itself hands on unquoted is refused.
TEST_F(FuzzCommandTest, ParallelModesFuzzInTwoProcessesAtOnceAndWriteTheirFinding) {
  const fs::path planted = dir / "the planted driver's" / "image.efi";
  fs::create_directories(planted.parent_path());
  fs::copy_file(kPlanted, planted);
  EXPECT_EQ(Emu("fuzz --findings '" + (dir / "two words").string() + "' -- -fork=2"), 2);
  EXPECT_THAT(Read("err.txt"), HasSubstr("libFuzzer passes this word to its inner processes unquoted"));
  for (const char* mode : {"-fork=2", "-jobs=2 -workers=2"}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(Emu("fuzz" + Findings("shipped") + "--max-total-time 4 -- " + mode), 0) << Read("out.txt");
    std::string out = Read("out.txt");
    EXPECT_THAT(out, HasSubstr("(up to 2 at once)"));
    EXPECT_THAT(out, HasSubstr("no finding"));
    EXPECT_THAT(out, Not(HasSubstr("fuzz: 0 executions")));

    fs::remove_all(dir / "planted");
    ASSERT_EQ(Emu("fuzz --image \"" + planted.string() + "\"" + Findings("planted") + "--max-total-time 60 -- " + mode),
              3)
        << Read("out.txt");
    EXPECT_THAT(Read("out.txt"), HasSubstr("first finding after"));
    ExpectReplaysTheHeapOverflow(dir / "planted" / "finding-memory-fault.toml");
  }
}

// A seed that makes the planted image read past a section buffer shrinks
// under -minimize_crash=1, and the finding's files are its smallest input
// that still shows the same fault.
TEST_F(FuzzCommandTest, MinimizeCrashLeavesTheSmallestInputAsTheFinding) {
  const fs::path seed = kSource / "Fuzz/Image/corpus/table-length-past-section";
  ASSERT_EQ(Emu("fuzz --image '" + kPlanted.string() + "'" + Findings("found") +
                "-- -minimize_crash=1 -runs=2000 -seed=1 '" + seed.string() + "'"),
            0)
      << Read("out.txt");
  // The instruction of the seed's fault, as the first step names it
  // ("... heap-overflow read image+0x1F0D").
  const std::string log = Read("err.txt");
  const size_t token = log.find("DedupToken1: DEDUP_TOKEN: memory-fault heap-overflow ");
  ASSERT_NE(token, std::string::npos) << log;
  const size_t site = log.find("image+", token) + std::string("image+").size();
  const std::string instruction = log.substr(site, log.find('\n', site) - site);
  EXPECT_LT(fs::file_size(dir / "found" / "finding-memory-fault.input"), fs::file_size(seed));
  std::ifstream summary(dir / "found" / "finding-memory-fault.txt");
  std::string line;
  std::getline(summary, line);
  // With the debug link beside the image, the place follows: "(image +0x1F0D, CalculateSum8 ...".
  EXPECT_THAT(line, HasSubstr("(image +" + instruction + ", "));
  ExpectReplaysTheHeapOverflow(dir / "found" / "finding-memory-fault.toml");
}

// -merge=1 keeps, of two corpus folders, inputs that cover every guest
// block the two cover.
TEST_F(FuzzCommandTest, MergeOfTwoCorpusFoldersCoversWhatBothCover) {
  auto blocks = [&](const std::string& folders) {
    EXPECT_EQ(Emu("fuzz" + Findings("f") + "-- -runs=0 " + folders), 0) << Read("out.txt");
    std::string out = Read("out.txt");
    size_t end = out.find(" guest blocks");
    size_t start = out.rfind(' ', end - 1);
    return end == std::string::npos ? std::string("none") : out.substr(start + 1, end - start - 1);
  };
  ASSERT_EQ(Emu("fuzz" + Findings("f") + "--corpus A --runs 300 -- -seed=1"), 0) << Read("out.txt");
  ASSERT_EQ(Emu("fuzz" + Findings("f") + "--corpus B --runs 300 -- -seed=2"), 0) << Read("out.txt");
  ASSERT_EQ(Emu("fuzz" + Findings("f") + "--corpus M -- -merge=1 A B"), 0) << Read("out.txt") << Read("err.txt");
  EXPECT_THAT(Read("err.txt"), HasSubstr("MERGE-OUTER:"));
  auto count = [&](const char* folder) {
    return std::distance(fs::directory_iterator(dir / folder), fs::directory_iterator{});
  };
  EXPECT_GT(count("M"), 0);
  EXPECT_LE(count("M"), count("A") + count("B"));
  EXPECT_EQ(blocks("M"), blocks("A B"));
}

// fuzz_Image, copied with only the files beside it in the build (what a
// fuzzing service's build leaves in its output folder), runs as a service
// runs it: seeds from its zip, flags from its .options. With the planted
// image in place of the shipped one it crashes, and its crash input
// becomes a scenario that replays.
TEST_F(FuzzCommandTest, TheStandardTargetRunsFromAFolderOfItsOutputs) {
  const fs::path out = dir / "out";
  fs::copy(kBuild / "fuzz", out, fs::copy_options::recursive);
  const std::string python =
      "import configparser, sys, zipfile\n"
      "zipfile.ZipFile(sys.argv[1] + '/fuzz_Image_seed_corpus.zip').extractall(sys.argv[2])\n"
      "c = configparser.ConfigParser(); c.read(sys.argv[1] + '/fuzz_Image.options')\n"
      "print(' '.join('-%s=%s' % kv for kv in c['libfuzzer'].items()))\n";
  ASSERT_EQ(Shell("'" + std::string(QV_PYTHON3) + "' -c \"" + python + "\" out corpus"), 0) << Read("err.txt");
  const std::string flags = Read("out.txt").substr(0, Read("out.txt").find('\n'));
  EXPECT_THAT(flags, HasSubstr("-dict=fuzz_Image.dict"));
  auto target = [&](const std::string& more) {
    return Shell("cd out && ./fuzz_Image " + flags + " " + more + " ../corpus");
  };

  ASSERT_EQ(target("-runs=300"), 0) << Read("err.txt");
  EXPECT_THAT(Read("out.txt"), HasSubstr("guest blocks of the image covered"));
  EXPECT_THAT(Read("err.txt"), HasSubstr("INITED"));

  fs::copy_file(kPlanted, out / "Quorvalin.efi", fs::copy_options::overwrite_existing);
  fs::create_directories(dir / "crashes");
  EXPECT_NE(target("-runs=5000 -artifact_prefix=../crashes/"), 0);
  EXPECT_THAT(Read("err.txt"), HasSubstr("ERROR: memory-fault: heap-overflow"));
  ASSERT_FALSE(fs::is_empty(dir / "crashes"));
  const fs::path crash = fs::directory_iterator(dir / "crashes")->path();
  EXPECT_EQ(Emu("fuzz --image '" + kPlanted.string() + "'" + Findings("replayed") + "-- '" + crash.string() + "'"), 3);
  ExpectReplaysTheHeapOverflow(dir / "replayed" / "finding-memory-fault.toml");
}

}  // namespace
}  // namespace qv::emu
