#include <Cli/Commands.h>

#include <Cli/Machine.h>
#include <Cli/Paths.h>
#include <Report/Report.h>
#include <Volume/AcpiDump.h>

#include <fstream>
#include <iostream>
#include <memory>

namespace qv::emu {

namespace {

struct RunOptions {
  std::string image;
  std::string scenario;
  std::string report;
  std::string trace;
  std::string tables;
  std::string acpidump;
};

std::string AcpiDump(const RunResult& result) {
  std::vector<volume::InstalledTableBytes> tables;
  for (const auto& t : result.tables) {
    tables.push_back(volume::InstalledTableBytes{0, t.bytes});
  }
  return volume::AcpiDumpText(tables);
}

void WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) {
    throw InputError(path + ": cannot write");
  }
}

constexpr const char* kPrefix = "quorvalin-emu run: ";

int Run(const RunOptions& o) {
  RunInputs in = LoadRunInputs(o.image, o.scenario);
  // Checked before the run, so a refused directory costs no run.
  std::vector<std::string> removed;
  if (!o.tables.empty()) {
    removed = PrepareTableDir(o.tables);
  }
  RunResult result = RunMachine(in.scenario, in.image, in.imagePath.string(), MachineOptions{!o.trace.empty()});
  if (!result.image.warning.empty()) {
    std::cerr << kPrefix << "warning: " << result.image.warning << "\n";
  }
  if (!removed.empty()) {
    std::cerr << kPrefix << o.tables << ": removed " << removed.size() << " table file(s) of an earlier run ("
              << removed.front() << (removed.size() > 1 ? ", ..." : "") << ")\n";
  }

  WriteSummary(result, std::cout);
  if (!o.report.empty()) {
    WriteTextFile(o.report, JsonReport(result).dump(2) + "\n");
  }
  if (!o.trace.empty()) {
    std::ofstream out(o.trace);
    WriteTrace(result, out);
    if (!out) {
      throw InputError(o.trace + ": cannot write");
    }
    if (result.traceDropped != 0) {
      std::cerr << kPrefix << o.trace << ": cut at trace_limit = " << result.trace.size() << " accesses; "
                << result.traceDropped << " later accesses are not in it (raise trace_limit in the scenario)\n";
    }
  }
  if (!o.tables.empty()) {
    WriteTableFiles(result, o.tables);
  }
  if (!o.acpidump.empty()) {
    WriteTextFile(o.acpidump, AcpiDump(result));
  }
  if (result.ExitCode() != 0) {
    std::cerr << kPrefix << result.stopMessage << "\n";
  }
  return result.ExitCode();
}

}  // namespace

void AddRunCommand(CLI::App& app, int& exitCode) {
  auto options = std::make_shared<RunOptions>();
  CLI::App* run = app.add_subcommand("run", "Run the driver image on the emulated firmware and board");
  run->add_option("--image", options->image, "PE32+ image (default: Quorvalin.efi beside this program)");
  run->add_option("--scenario", options->scenario, "scenario TOML (default: Boards/Board14/scenario.toml)");
  run->add_option("--report", options->report, "write a JSON report to FILE");
  run->add_option("--trace", options->trace, "write every port and memory-mapped access to FILE");
  run->add_option("--tables", options->tables, "write each installed ACPI table into DIR");
  run->add_option("--acpidump", options->acpidump, "write the installed tables in acpidump text form to FILE");
  run->callback([options, &exitCode] { exitCode = Run(*options); });
}

}  // namespace qv::emu
