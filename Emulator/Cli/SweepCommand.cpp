// sweep: the fault-injection sweep of the shipped image (Emulator/Sweep),
// one line per run, then the calls that cannot fail, the image's stack and
// pool figures and the totals. Exits 1 when any run fails its checks.
#include <Cli/Commands.h>

#include <Firmware/Status.h>
#include <Machine/Paths.h>
#include <Sweep/Sweep.h>

#include <cinttypes>
#include <cstdio>
#include <memory>

namespace qv::emu {

namespace {

struct SweepOptions {
  std::string image;
  std::string scenario;
  GuardOptions guards;
};

// Joins the labels of the run's injected calls with " + ", in the order they are held. A run
// without injections is the recording run, so it gives its call count instead.
std::string Failing(const sweep::SweepRun& run) {
  if (run.injections.empty()) {
    return "none (recording run, " + std::to_string(run.result.calls.size()) + " calls)";
  }
  std::string text;
  for (const auto& i : run.injections) {
    text += (text.empty() ? "" : " + ") + sweep::Label({i.service, i.call});
  }
  return text;
}

// Walks the injections in the same order as Failing, so the second status in this column belongs
// to the second call in that one. The recording run has nothing to join and shows "-".
std::string Injected(const sweep::SweepRun& run) {
  std::string text;
  for (const auto& i : run.injections) {
    text += (text.empty() ? "" : " + ") + StatusName(i.status);
  }
  return text.empty() ? "-" : text;
}

// Derives the passed count by taking the failures from the checks: 12 checks with 2 failures print
// "10/12". The subtraction is unsigned, so it relies on a run having no more failures than checks.
void PrintRun(size_t index, const sweep::SweepRun& run) {
  // The status is optional: a run whose entry gave none back is shown as such, not as a success.
  std::string entry = run.result.status ? StatusName(*run.result.status) : "(no return)";
  unsigned passed = run.checks - static_cast<unsigned>(run.failures.size());
  std::printf("%4zu  %-58s %-44s %-22s %2u/%-2u %s\n", index, Failing(run).c_str(), Injected(run).c_str(),
              entry.c_str(), passed, run.checks, run.Passed() ? "pass" : "FAIL");
  for (const auto& f : run.failures) {
    std::printf("        failed: %s\n", f.c_str());
  }
  // Without the flush, output sent to a pipe or file would sit in stdio's buffer, hiding how far a
  // long sweep has come.
  std::fflush(stdout);
}

int Sweep(const SweepOptions& o) {
  RunInputs in = LoadRunInputs(o.image, o.scenario);
  size_t index = 0;
  // Prints the headings along with the first run, so a sweep that throws before any run leaves no
  // empty table. The index is captured by reference because it must carry on from one call to the
  // next.
  auto print = [&](const sweep::SweepRun& run) {
    if (index == 0) {
      std::printf("Fault-injection sweep of %s on %s\n", in.imagePath.string().c_str(),
                  in.scenarioPath.string().c_str());
      std::printf("%4s  %-58s %-44s %-22s %-5s\n", "run", "failing call", "status injected", "entry status", "checks");
    }
    PrintRun(index++, run);
  };
  sweep::SweepReport report = sweep::RunSweep(in.scenario, in.image, in.imagePath.string(), print, o.guards);

  for (const auto& n : report.notInjectable) {
    std::printf("not injectable: %s: %s\n", sweep::Label(n.site).c_str(), n.why.c_str());
  }
  sweep::ResourceFigures f = sweep::Figures(report);
  std::printf("stack: %" PRIu64 " bytes at most below the entry's stack pointer (run %zu); %" PRIu64
              " bytes in the recording run\n",
              f.maxStackBytes, f.maxStackRun, f.baselineStackBytes);
  std::printf("pool, recording run: peak %" PRIu64 " bytes in %" PRIu64 " buffers outstanding; %" PRIu64
              " allocations, %" PRIu64 " bytes in all\n",
              f.baselinePool.peakBytes, f.baselinePool.peakBuffers, f.baselinePool.allocations,
              f.baselinePool.allocatedBytes);
  std::printf("pool, every run: peak %" PRIu64 " bytes, %" PRIu64 " buffers outstanding at most\n", f.maxPoolPeakBytes,
              f.maxPoolPeakBuffers);

  size_t pairs = 0;
  // The comparison adds 1 for a run with two injections and 0 otherwise. With 50 runs and 9 pairs,
  // the totals below give 50 - 1 - 9 = 40 single failures; the 1 is the recording run, which must
  // be in the report.
  for (const auto& r : report.runs) pairs += r.injections.size() == 2;
  size_t failed = report.Failures();
  std::printf(
      "runs: %zu (1 recording, %zu with one call failing, %zu with a call that failure brought about "
      "failing as well); passed %zu; failed %zu\n",
      report.runs.size(), report.runs.size() - 1 - pairs, pairs, report.runs.size() - failed, failed);
  return failed == 0 ? 0 : 1;
}

}  // namespace

void AddSweepCommand(CLI::App& app, int& exitCode) {
  // CLI11 writes the parsed values into this object after this function has returned, so the
  // callback holds a shared pointer to keep it alive.
  auto options = std::make_shared<SweepOptions>();
  CLI::App* sweep = app.add_subcommand("sweep", "Fail each firmware call of a boot in turn and check the outcome");
  sweep->add_option("--image", options->image, "PE32+ image (default: Quorvalin.efi beside this program)")->type_name("FILE");
  sweep->add_option("--scenario", options->scenario, "scenario (default: Boards/Board14/scenario.toml)")->type_name("FILE");
  AddGuardOptions(*sweep, options->guards);
  // The callback runs inside app.parse, so whatever Sweep throws reaches the handlers around that
  // call in main. The exit code is held by reference and must outlive the app.
  sweep->callback([options, &exitCode] { exitCode = Sweep(*options); });
}

}  // namespace qv::emu
