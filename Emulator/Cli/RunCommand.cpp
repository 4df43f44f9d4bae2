#include <Cli/Commands.h>

#include <Cli/Machine.h>
#include <Cli/Paths.h>
#include <Gdb/Session.h>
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
  std::string gdb;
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

int Run(const RunOptions& o) {
  RunInputs in = LoadRunInputs(o.image, o.scenario);
  std::unique_ptr<gdb::Session> debugger;
  if (!o.gdb.empty()) {
    debugger = std::make_unique<gdb::Session>(gdb::ParseEndpoint(o.gdb), std::cerr);
  }
  RunResult result =
      RunMachine(in.scenario, in.image, in.imagePath.string(), MachineOptions{!o.trace.empty(), debugger.get()});
  if (debugger) {
    debugger->Finish(result);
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
  }
  if (!o.tables.empty()) {
    WriteTableFiles(result, o.tables);
  }
  if (!o.acpidump.empty()) {
    WriteTextFile(o.acpidump, AcpiDump(result));
  }
  if (result.ExitCode() != 0) {
    std::cerr << "quorvalin-emu: " << result.stopMessage << "\n";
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
  run->add_option("--gdb", options->gdb,
                  "stop before the entry and wait for gdb on [HOST:]PORT (HOST defaults to 127.0.0.1)");
  run->callback([options, &exitCode] { exitCode = Run(*options); });
}

}  // namespace qv::emu
