#include <Fuzz/FuzzLoop.h>

#include <Fuzz/FuzzSession.h>
#include <Fuzz/ProcessFigures.h>

#include <Files/OutputFile.h>

#include <Scenario/ScenarioWriter.h>
#include <Timeline/FaultLocation.h>
#include <Timeline/FunctionTracer.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

// libFuzzer's entry when it brings no main of its own (libclang_rt.fuzzer_no_main).
extern "C" int LLVMFuzzerRunDriver(int* argc, char*** argv, int (*callback)(const uint8_t* data, size_t size));

namespace qv::emu::fuzz {

namespace fs = std::filesystem;

namespace {

constexpr int kExitFinding = 3;
// libFuzzer reads no flag after this one, and inserts the flags it adds
// for an inner process before it.
constexpr std::string_view kIgnoreRest = "-ignore_remaining_args=1";
constexpr std::string_view kSubcommand = "fuzz";

// libFuzzer calls back into a plain function and ends the process itself,
// so the state of the one fuzzing process lives here.
struct Process {
  std::unique_ptr<FuzzSession> session;
  fs::path findings;
  fs::path figures;           // the inner processes' records; empty: there are none
  bool inner = false;         // started by an outer process's libFuzzer
  bool merging = false;       // an inner merge step
  bool fuzzingInner = false;  // the outer of -fork or -jobs, whose inner processes fuzz
  // A step of -minimize_crash=1 that looks for a smaller input leaves the
  // finding's files alone: the step after it, which runs the smaller input
  // alone, writes them, unless it shows another finding (other
  // DEDUP_TOKEN), when libFuzzer stops at the input before.
  bool writesFinding = true;
  int64_t startNs = 0;
  int64_t firstRunNs = 0;
  int64_t lastRunNs = 0;
  std::optional<Finding> finding;
  int64_t findingNs = 0;
};
Process* gProcess = nullptr;

double SecondsSince(int64_t ns) { return static_cast<double>(SteadyNowNs() - ns) / 1e9; }

// libFuzzer reads -NAME=VALUE as a number, and the last one given wins.
long FlagValue(const std::vector<std::string>& args, std::string_view name) {
  const std::string prefix = "-" + std::string(name) + "=";
  long value = 0;
  for (const std::string& a : args) {
    if (a.rfind(prefix, 0) == 0) value = std::strtol(a.c_str() + prefix.size(), nullptr, 10);
  }
  return value;
}

// libFuzzer joins an inner command's words with spaces for the shell.
std::string ShellQuoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}
bool ShellSafe(std::string_view word) {
  return word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_@%+=:,./-") ==
         std::string_view::npos;
}

ProcessFigures OwnFigures() {
  const Process& p = *gProcess;
  ProcessFigures f;
  f.merging = p.merging;
  f.startNs = p.firstRunNs;
  f.endNs = p.lastRunNs;
  f.executions = p.session->Executions();
  f.finding = p.finding ? p.finding->kind : "";
  f.findingNs = p.findingNs;
  f.blocks = p.session->Coverage().Blocks();
  return f;
}

std::string FindingEnding(const std::string& kind, int64_t atNs) {
  char text[160];
  std::snprintf(text, sizeof text, "first finding after %.1f s (%s)",
                static_cast<double>(atNs - gProcess->startNs) / 1e9, kind.c_str());
  return text;
}

void PrintFigures(uint64_t executions, uint64_t blocks, const std::string& processes, const std::string& ending) {
  const double seconds = SecondsSince(gProcess->startNs);
  std::printf("fuzz: %" PRIu64 " executions in %.1f s (%.0f exec/s), %" PRIu64
              " guest blocks of the image covered, %s%s\n",
              executions, seconds, seconds > 0 ? static_cast<double>(executions) / seconds : 0.0, blocks,
              processes.c_str(), ending.c_str());
  std::fflush(stdout);
}

void PrintOwnFigures(const std::string& ending) {
  PrintFigures(gProcess->session->Executions(), gProcess->session->Coverage().BlocksCovered(), "", ending);
}

fs::path FindingScenario(const std::string& kind) { return gProcess->findings / ("finding-" + kind + ".toml"); }

void WriteFinding(const Finding& finding, const Scenario& scenario, const uint8_t* data, size_t size) {
  const std::string name = "finding-" + finding.kind;
  fs::path toml = WriteScenarioFiles(scenario, gProcess->findings, name);
  WriteOutputFile(gProcess->findings / (name + ".input"), std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string line = finding.kind + ": " + finding.summary;
  WriteOutputFile(gProcess->findings / (name + ".txt"), line + "\n");
  std::printf("fuzz: finding after %.1f s: %s\nfuzz: replay with: quorvalin-emu run --scenario %s\n",
              SecondsSince(gProcess->startNs), line.c_str(), toml.string().c_str());
}

int OneInput(const uint8_t* data, size_t size) {
  Process& p = *gProcess;
  FuzzSession::Execution e = p.session->Run({data, size});
  p.lastRunNs = SteadyNowNs();
  if (p.firstRunNs == 0) p.firstRunNs = p.lastRunNs;
  if (e.finding) {
    p.finding = e.finding;
    p.findingNs = p.lastRunNs;
    if (p.writesFinding) WriteFinding(*e.finding, e.scenario, data, size);
    if (p.inner) WriteProcessFigures(p.figures, OwnFigures());
    PrintOwnFigures(FindingEnding(e.finding->kind, p.findingNs));
    CrashOn(*e.finding);
  }
  return 0;
}

// libFuzzer ends the process through exit() when it is done.
void AtExit() {
  Process& p = *gProcess;
  if (p.inner) {
    WriteProcessFigures(p.figures, OwnFigures());
  }
  if (p.figures.empty() || p.inner) {
    PrintOwnFigures("no finding");
    return;
  }
  FiguresTotal t = AddUpProcessFigures(p.figures, OwnFigures());
  std::error_code ec;
  fs::remove_all(p.figures, ec);
  std::string processes;
  if (t.fuzzingProcesses != 0) {
    processes = std::to_string(t.fuzzingProcesses) + " processes fuzzing (up to " + std::to_string(t.mostAtOnce) +
                " at once), ";
  }
  if (t.mergingExecutions != 0) processes += std::to_string(t.mergingExecutions) + " executions merging, ";
  std::string ending = "no finding";
  if (t.firstFinding) {
    ending = FindingEnding(*t.firstFinding, t.firstFindingNs) + "; replay with: quorvalin-emu run --scenario " +
             FindingScenario(*t.firstFinding).string();
  }
  PrintFigures(t.fuzzingExecutions, t.blocks, processes, ending);
  // -jobs says 1 for a job that crashed, and -fork with -ignore_crashes=1
  // says what its last job said.
  if (t.firstFinding && p.fuzzingInner) {
    std::fflush(nullptr);
    std::_Exit(kExitFinding);
  }
}

fs::path MakeFolder(const std::string& path, const char* what) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec || !fs::is_directory(path)) throw InputError(path + ": cannot make the " + what + " folder");
  return fs::absolute(path).lexically_normal();
}

}  // namespace

std::optional<std::vector<std::string>> InnerCommandLine(int argc, const char* const* argv) {
  if (argc < 2 || argv[1][0] != '-') return std::nullopt;
  for (int k = 1; k + 1 < argc; ++k) {
    if (argv[k] == kIgnoreRest && argv[k + 1] == kSubcommand) {
      std::vector<std::string> out = {argv[0]};
      out.insert(out.end(), argv + k + 1, argv + argc);
      out.emplace_back("--");
      out.insert(out.end(), argv + 1, argv + k);
      return out;
    }
  }
  return std::nullopt;
}

int RunFuzz(const FuzzOptions& o) {
  RunInputs in = LoadRunInputs(o.image, o.scenario);
  auto p = std::make_unique<Process>();
  p->session = std::make_unique<FuzzSession>(in, o.budget);
  // With the image's debug link beside it, a finding names its functions and lines.
  std::filesystem::path debug = in.imagePath;
  debug.replace_extension(".debug.efi");
  if (std::filesystem::exists(debug)) {
    auto symbols = std::make_shared<SymbolTable>(LoadSymbolsFor(debug.string(), in.image, in.imagePath.string()));
    p->session->LocateFindingsWith([symbols](RunResult& result) {
      LocateRunFault(result, *symbols);
      LocateHang(result, *symbols);
    });
  }
  p->findings = MakeFolder(o.findings, "findings");
  p->inner = !o.figures.empty();
  p->merging = FlagValue(o.extra, "merge_inner") != 0;
  p->writesFinding = FlagValue(o.extra, "minimize_crash_internal_step") == 0;

  const bool fuzzingInner = FlagValue(o.extra, "fork") > 0 || FlagValue(o.extra, "jobs") > 0;
  const bool spawns = fuzzingInner || FlagValue(o.extra, "merge") != 0 || FlagValue(o.extra, "set_cover_merge") != 0 ||
                      FlagValue(o.extra, "minimize_crash") != 0;
  p->fuzzingInner = fuzzingInner && !p->inner;

  std::vector<std::string> args = {ShellQuoted(fs::read_symlink("/proc/self/exe").string())};
  args.insert(args.end(), kLibFuzzerDefaults.begin(), kLibFuzzerDefaults.end());
  args.push_back("-error_exitcode=" + std::to_string(kExitFinding));
  args.push_back("-artifact_prefix=" + (p->findings / "").string());
  if (o.maxTotalTime != 0) args.push_back("-max_total_time=" + std::to_string(o.maxTotalTime));
  if (o.runs != 0) args.push_back("-runs=" + std::to_string(o.runs));
  // The corpus first: -merge=1 merges the folders after it into it.
  if (!o.corpus.empty()) args.push_back(MakeFolder(o.corpus, "corpus").string());
  args.insert(args.end(), o.extra.begin(), o.extra.end());
  if (spawns && !p->inner) {
    // libFuzzer hands these words to the shell as they are.
    for (size_t i = 1; i < args.size(); ++i) {
      if (!ShellSafe(args[i])) {
        throw InputError("\"" + args[i] +
                         "\": libFuzzer passes this word to its inner processes unquoted; use paths without spaces "
                         "or shell characters");
      }
    }
    char folder[] = "/tmp/quorvalin-fuzz-XXXXXX";
    if (::mkdtemp(folder) == nullptr) throw InputError("cannot make a folder for the inner processes' figures");
    p->figures = folder;
  } else if (p->inner) {
    p->figures = o.figures;
  }
  // What an inner process needs to fuzz the same way, behind the flag
  // that stops libFuzzer reading.
  args.emplace_back(kIgnoreRest);
  for (const std::string& word :
       {std::string(kSubcommand), std::string("--image"), ShellQuoted(p->session->Base().image->string()),
        std::string("--scenario"), ShellQuoted(fs::absolute(in.scenarioPath).lexically_normal().string()),
        std::string("--budget"), std::to_string(o.budget), std::string("--findings"), ShellQuoted(p->findings.string()),
        std::string(kFiguresOption), ShellQuoted(p->figures.string())}) {
    args.push_back(word);
  }

  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  char** argvp = argv.data();

  gProcess = p.release();  // lives until libFuzzer ends the process
  gProcess->startNs = SteadyNowNs();
  std::atexit(AtExit);
  return LLVMFuzzerRunDriver(&argc, &argvp, OneInput);
}

}  // namespace qv::emu::fuzz
