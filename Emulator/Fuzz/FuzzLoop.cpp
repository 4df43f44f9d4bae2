#include <Fuzz/FuzzLoop.h>

#include <Fuzz/Findings.h>
#include <Fuzz/GuestCoverage.h>
#include <Fuzz/InputDecoder.h>

#include <Machine/Machine.h>
#include <Machine/Paths.h>
#include <Scenario/ScenarioWriter.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

// libFuzzer's entry when it brings no main of its own (libclang_rt.fuzzer_no_main).
extern "C" int LLVMFuzzerRunDriver(int* argc, char*** argv, int (*callback)(const uint8_t* data, size_t size));

namespace qv::emu::fuzz {

namespace {

constexpr int kExitFinding = 3;
// A machine that boots on and on piles up what its boots leave behind: the
// translations of code that a boot rewrote (once, before the loader wrote
// only bytes that differ, the translation buffer filled after some 10000
// boots and the process crashed), and the memory regions that page
// protections split, each of which makes every later protection change
// dearer. A fresh machine every so many boots bounds both; making one
// takes some 20 ms. 5000 boots a machine were no faster than 1000.
constexpr uint64_t kBootsPerMachine = 1000;

// libFuzzer calls back into a plain function and ends the process itself,
// so the state of the one fuzzing session lives here.
struct Session {
  Scenario base;
  std::vector<uint8_t> image;
  std::string imagePath;
  std::filesystem::path findings;
  std::unique_ptr<ScenarioBoot> boot;
  uint64_t bootsOnThisMachine = 0;
  GuestCoverage coverage;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  uint64_t executions = 0;
};
Session* gSession = nullptr;

double Seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now() - gSession->start).count(); }

void PrintFigures(const char* ending) {
  const double seconds = Seconds();
  std::printf("fuzz: %" PRIu64 " executions in %.1f s (%.0f exec/s), %" PRIu64
              " guest blocks of the image covered, %s\n",
              gSession->executions, seconds, seconds > 0 ? static_cast<double>(gSession->executions) / seconds : 0.0,
              gSession->coverage.BlocksCovered(), ending);
  std::fflush(stdout);
}

void PrintFiguresAtExit() { PrintFigures("no finding"); }

void WriteFinding(const Finding& finding, const Scenario& scenario, const uint8_t* data, size_t size) {
  const std::string name = "finding-" + finding.kind;
  std::filesystem::path toml = WriteScenarioFiles(scenario, gSession->findings, name);
  std::ofstream(gSession->findings / (name + ".input"), std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const std::string line = finding.kind + ": " + finding.summary;
  std::ofstream(gSession->findings / (name + ".txt")) << line << "\n";
  std::printf("fuzz: finding after %.1f s: %s\nfuzz: replay with: quorvalin-emu run --scenario %s\n", Seconds(),
              line.c_str(), toml.string().c_str());
}

void NewMachine(Session& s) {
  s.boot.reset();
  s.boot = std::make_unique<ScenarioBoot>(s.base, s.image, s.imagePath);
  s.boot->ObserveBlocks(&GuestCoverage::BlockStarted, &s.coverage);
  s.bootsOnThisMachine = 0;
}

int OneInput(const uint8_t* data, size_t size) {
  Session& s = *gSession;
  if (++s.bootsOnThisMachine > kBootsPerMachine) {
    NewMachine(s);
  }
  Scenario scenario = DecodeScenario({data, size}, s.base);
  s.coverage.StartRun();
  RunResult result;
  try {
    result = s.boot->Boot(scenario);
  } catch (const InputError& e) {
    // Every input must decode into a scenario the machine takes.
    std::fprintf(stderr, "quorvalin-emu fuzz: the decoded scenario was refused: %s\n", e.what());
    std::abort();
  }
  ++s.executions;
  if (auto finding = JudgeRun(result)) {
    WriteFinding(*finding, scenario, data, size);
    char ending[96];
    std::snprintf(ending, sizeof ending, "first finding after %.1f s (%s)", Seconds(), finding->kind.c_str());
    PrintFigures(ending);
    // libFuzzer treats an exit from inside its callback as a crash of its own.
    std::_Exit(kExitFinding);
  }
  return 0;
}

}  // namespace

int RunFuzz(const FuzzOptions& o) {
  RunInputs in = LoadRunInputs(o.image, o.scenario);
  if (in.scenario.firmware.dispatch) {
    throw InputError(in.scenarioPath.string() +
                     ": fuzzing calls the image directly; a dispatch scenario cannot be a base");
  }
  auto session = std::make_unique<Session>();
  session->base = in.scenario;
  session->base.image = std::filesystem::absolute(in.imagePath).lexically_normal();
  session->base.instructionBudget = std::min(session->base.instructionBudget, o.budget);
  session->findings = o.findings;
  std::error_code ec;
  std::filesystem::create_directories(session->findings, ec);
  if (ec || !std::filesystem::is_directory(session->findings)) {
    throw InputError(o.findings + ": cannot make the findings folder");
  }
  if (!o.corpus.empty()) {
    std::filesystem::create_directories(o.corpus, ec);
    if (ec || !std::filesystem::is_directory(o.corpus)) throw InputError(o.corpus + ": cannot make the corpus folder");
  }
  session->image = in.image;
  session->imagePath = in.imagePath.string();
  NewMachine(*session);
  // The base must be judged clean, or every input would be a finding of it.
  if (auto finding = JudgeRun(session->boot->Boot(session->base))) {
    throw InputError(in.scenarioPath.string() + ": the base scenario is already a finding (" + finding->kind + ": " +
                     finding->summary + ")");
  }

  // The host's own allocations are not under test (the CPU library keeps
  // some). Inputs may be long from the start: a table file's sections need
  // hundreds of bytes. Flags given after -- come later and win.
  std::vector<std::string> args = {"quorvalin-emu fuzz", "-detect_leaks=0", "-max_len=4096", "-len_control=0",
                                   "-artifact_prefix=" + (session->findings / "").string()};
  if (o.maxTotalTime != 0) args.push_back("-max_total_time=" + std::to_string(o.maxTotalTime));
  if (o.runs != 0) args.push_back("-runs=" + std::to_string(o.runs));
  args.insert(args.end(), o.extra.begin(), o.extra.end());
  if (!o.corpus.empty()) args.push_back(o.corpus);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  char** argvp = argv.data();

  gSession = session.release();  // lives until libFuzzer ends the process
  gSession->start = std::chrono::steady_clock::now();
  std::atexit(PrintFiguresAtExit);
  // libFuzzer ends the process itself when it is done, through exit().
  return LLVMFuzzerRunDriver(&argc, &argvp, OneInput);
}

}  // namespace qv::emu::fuzz
