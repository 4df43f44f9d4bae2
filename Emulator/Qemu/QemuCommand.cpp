/*
 * Adds the `qemu` subcommand and carries it out when the command line is parsed. The callback
 * plans the run from the scenario, lets the options override parts of it, runs QEMU, prints the
 * summary, writes the JSON report if asked, and passes the run's exit code back through the
 * caller's reference.
 */
#include <Qemu/QemuCommand.h>

#include <Cli/Paths.h>
#include <Qemu/QemuRun.h>

#include <fstream>
#include <iostream>
#include <memory>

namespace qv::emu {

namespace {

struct QemuCommandOptions {
  std::string scenario;
  std::string report;
  std::string image;
  std::string loader;
  std::string workDir;
  unsigned timeoutSeconds = 60;
};

int RunQemuCommand(const QemuCommandOptions& o) {
  std::filesystem::path scenarioPath = o.scenario.empty() ? DefaultScenarioPath() : std::filesystem::path(o.scenario);
  qemu::QemuPlan plan = qemu::PlanQemuRun(scenarioPath, DefaultContext(), DefaultImagePath());
  // Replaces the image after planning, so it wins over whichever one the plan chose.
  if (!o.image.empty()) {
    plan.image = o.image;
  }
  qemu::QemuOptions options;
  options.loader = o.loader.empty() ? ExecutableDir() / "QemuLoader.bin" : std::filesystem::path(o.loader);
  if (!std::filesystem::is_regular_file(options.loader)) {
    throw InputError(options.loader.string() + ": QEMU loader not found (build the QemuLoader target)");
  }
  options.qemu = qemu::FindQemu();
  options.limit = std::chrono::seconds(o.timeoutSeconds);
  if (!o.workDir.empty()) {
    options.workDir = o.workDir;
  }

  qemu::QemuRun run = qemu::RunOnQemu(plan, options);
  qemu::WriteQemuSummary(run, std::cout);
  if (!o.report.empty()) {
    std::ofstream out(o.report, std::ios::binary);
    out << qemu::QemuJsonReport(run).dump(2) << "\n";
    // A failed open leaves the stream in a failed state, so this one test covers it too.
    if (!out) {
      throw InputError(o.report + ": cannot write");
    }
  }
  // Comes after both reports, so a run that ends badly still leaves them behind.
  if (run.result.ExitCode() != 0) {
    std::cerr << "quorvalin-emu qemu: " << run.result.stopMessage << "\n";
  }
  return run.result.ExitCode();
}

}  // namespace

void AddQemuCommand(CLI::App& app, int& exitCode) {
  // CLI11 fills these fields while parsing, after this function has returned; the callback's copy
  // of the pointer keeps them alive. `exitCode` is held by reference and must outlive the parsing.
  auto options = std::make_shared<QemuCommandOptions>();
  CLI::App* cmd = app.add_subcommand("qemu", "Run the driver image on QEMU's q35 machine through the QEMU loader");
  cmd->add_option("--scenario", options->scenario,
                  "scenario TOML, the subset QEMU can take (default: Boards/Board14/scenario.toml)");
  cmd->add_option("--report", options->report, "write a JSON report to FILE");
  cmd->add_option("--image", options->image, "PE32+ image (default: the scenario's, else Quorvalin.efi)");
  cmd->add_option("--loader", options->loader, "the QEMU loader (default: QemuLoader.bin beside this program)");
  cmd->add_option("--work-dir", options->workDir, "keep QEMU's files (UARTs, debug console, log) in DIR");
  cmd->add_option("--timeout", options->timeoutSeconds, "kill QEMU after this many seconds (default 60)")
      ->check(CLI::Range(1u, 3600u));
  cmd->callback([options, &exitCode] { exitCode = RunQemuCommand(*options); });
}

}  // namespace qv::emu
