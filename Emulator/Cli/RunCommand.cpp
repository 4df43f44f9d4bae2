/*
 * Boots the image once on the emulator and turns the single RunResult into a console summary and
 * the files the options ask for. Run loads the inputs, hooks the optional observers (function
 * tracer, debugger, coverage) into MachineOptions, runs the machine, adds source locations to the
 * result and then writes the outputs. The machine gets the tracer and the debugger as plain
 * pointers, so both are made before RunMachine and stay in Run until it ends. The exit code comes
 * from the result, so a guest that faulted still leaves its outputs.
 */
#include <Cli/Commands.h>
#include <Cli/CoverageSupport.h>

#include <Files/OutputFile.h>
#include <Gdb/Session.h>
#include <Machine/Machine.h>
#include <Machine/Paths.h>
#include <Report/Report.h>
#include <Symbols/SymbolTable.h>
#include <Timeline/FaultLocation.h>
#include <Timeline/FunctionTracer.h>
#include <Timeline/Timeline.h>
#include <Volume/AcpiDump.h>

#include <filesystem>
#include <optional>

#include <iostream>
#include <memory>

namespace qv::emu {

namespace {

struct RunOptions : BootOptions {
  std::string trace;
  std::string tables;
  std::string acpidump;
  std::string vcd;
  std::string timeline;
  std::string debugFile;
  std::string coverage;
};

// Functions are followed for a timeline, and a memory fault located, only
// with a debug file: the given one, else the one beside the image if there
// is one.
std::optional<SymbolTable> LoadSymbols(const RunOptions& o, const RunInputs& in, bool wanted) {
  if (!wanted) {
    return std::nullopt;
  }
  // A path given by the user goes to the loader unchecked, so a wrong one is not quietly passed
  // over; only the guessed path may be absent.
  std::filesystem::path debug = o.debugFile;
  if (debug.empty()) {
    debug = DebugFileBeside(in.imagePath);
    if (!std::filesystem::exists(debug)) {
      return std::nullopt;
    }
  }
  return LoadSymbolsFor(debug.string(), in.image, in.imagePath.string());
}

// `write` is any callable that takes the stream. If it throws, Close is not reached.
template <class Write>
void WriteFile(const std::string& path, Write write) {
  OutputFile out(path);
  write(out.Stream());
  out.Close();
}

std::string AcpiDump(const RunResult& result) {
  std::vector<volume::InstalledTableBytes> tables;
  for (const auto& t : result.tables) {
    // Tables keep the order of result.tables; with none installed, the dump text is made from an
    // empty list.
    tables.push_back(volume::InstalledTableBytes{0, t.bytes});
  }
  return volume::AcpiDumpText(tables);
}

constexpr const char* kPrefix = "quorvalin-emu run: ";

int Run(const RunOptions& o) {
  // --dispatch changes the default scenario only; when neither option is given, the empty string
  // leaves the choice to LoadRunInputs.
  RunInputs in =
      LoadRunInputs(o.image, o.scenario.empty() && o.dispatch ? DefaultDispatchScenarioPath().string() : o.scenario);
  in.scenario.firmware.dispatch = in.scenario.firmware.dispatch || o.dispatch;
  // Checked before the run, so a refused directory costs no run.
  std::vector<std::string> removed;
  if (!o.tables.empty()) {
    removed = PrepareTableDir(o.tables);
  }
  // Loaded ahead of the run only for a timeline, because the tracer has to watch the run as it
  // happens.
  std::optional<SymbolTable> symbols = LoadSymbols(o, in, !o.timeline.empty());
  std::optional<FunctionTracer> tracer;
  if (symbols) {
    // The tracer is built on this table. The later load happens only while `symbols` is empty, so
    // it never replaces a table the tracer was given.
    tracer.emplace(*symbols);
  }
  std::unique_ptr<gdb::Session> debugger;
  if (!o.gdb.empty()) {
    debugger = std::make_unique<gdb::Session>(gdb::ParseEndpoint(o.gdb), std::cerr);
  }
  MachineOptions machine;
  machine.trace = !o.trace.empty();
  machine.watcher = tracer ? &*tracer : nullptr;
  machine.debugger = debugger.get();
  std::optional<ImageCoverage> coverage;
  if (!o.coverage.empty()) {
    // Coverage loads its own tables and, unlike LoadSymbols, throws when the debug file is
    // missing; doing it here means that error comes before the boot.
    coverage = StartCoverage(in.image, in.imagePath, o.debugFile);
    machine.coverage = true;
  }
  machine.guards = o.guards;
  // This command runs one machine and then ends; `coverage`, which runs several in a loop, leaves
  // this unset.
  machine.lastInProcess = true;
  RunResult result = RunMachine(in.scenario, in.image, in.imagePath.string(), machine);
  // The session is given the result before source locations are added to it.
  if (debugger) {
    debugger->Finish(result);
  }
  // A run that ended without any of these never pays for loading symbols. With a timeline the
  // table is already there and is used again.
  if (result.memoryFault || result.hang || !result.breakpoints.empty()) {
    if (!symbols) {
      symbols = LoadSymbols(o, in, true);
    }
    if (symbols) {
      LocateRunFault(result, *symbols);
      LocateHang(result, *symbols);
      LocateBreakpoints(result, *symbols);
    }
  }
  if (!result.image.warning.empty()) {
    std::cerr << kPrefix << "warning: " << result.image.warning << "\n";
  }
  // front() is valid because the list is not empty. Three removed files print as the count 3, the
  // first name and ", ...".
  if (!removed.empty()) {
    std::cerr << kPrefix << o.tables << ": removed " << removed.size() << " table file(s) of an earlier run ("
              << removed.front() << (removed.size() > 1 ? ", ..." : "") << ")\n";
  }

  WriteSummary(result, std::cout);
  if (!o.report.empty()) {
    WriteOutputFile(o.report, JsonDocument(JsonReport(result), 2));
  }
  if (!o.trace.empty()) {
    WriteFile(o.trace, [&](std::ostream& out) { WriteTrace(result, out); });
    // When accesses were dropped, the trace holds as many as the limit allowed: with a limit of
    // 1000 and 1200 accesses, the file has 1000 and the message counts 200.
    if (result.traceDropped != 0) {
      std::cerr << kPrefix << o.trace << ": cut at trace_limit = " << result.trace.size() << " accesses; "
                << result.traceDropped << " later accesses are not in it (raise trace_limit in the scenario)\n";
    }
  }
  if (!o.tables.empty()) {
    // PrepareTableDir has already removed an earlier run's table files, so the directory does not
    // mix the tables of two boots.
    WriteTableFiles(result, o.tables);
  }
  if (!o.acpidump.empty()) {
    WriteOutputFile(o.acpidump, AcpiDump(result));
  }
  if (!o.vcd.empty()) {
    WriteFile(o.vcd, [&](std::ostream& out) { WriteVcd(result, out); });
  }
  if (!o.timeline.empty()) {
    // Stays empty without a debug file; the timeline is then still written, with no function data.
    std::optional<FunctionTrace> functions;
    if (tracer) {
      // Finish comes before Spans is read: it tells the tracer when the run ended and whether the
      // entry returned.
      tracer->Finish(result.emulatedPicoseconds, result.stop == StopKind::Returned);
      functions = FunctionTrace{tracer->Spans(), tracer->ConsoleWrites()};
    }
    WriteOutputFile(o.timeline, JsonDocument(TimelineJson(result, functions ? &*functions : nullptr), 1));
  }
  if (coverage) {
    coverage->lines->AddRun(result.executed, result.branches);
    FinishCoverage(*coverage, o.coverage);
  }
  // Printed after the outputs, so the reason for a failure is the last thing on stderr.
  if (result.ExitCode() != 0) {
    std::cerr << kPrefix << result.stopMessage << "\n";
  }
  return result.ExitCode();
}

}  // namespace

void AddRunCommand(CLI::App& app, int& exitCode) {
  auto options = std::make_shared<RunOptions>();
  CLI::App* run = app.add_subcommand("run", "Run the driver image on the emulated firmware and board");
  AddBootOptions(*run, *options,
                 "stop before the entry and wait for gdb on [HOST:]PORT (HOST defaults to 127.0.0.1)");
  run->add_option("--trace", options->trace, "write every port and memory-mapped access to FILE")->type_name("FILE");
  run->add_option("--tables", options->tables, "write each installed ACPI table into DIR")->type_name("DIR");
  run->add_option("--acpidump", options->acpidump, "write the installed tables in acpidump text form to FILE")->type_name("FILE");
  run->add_option("--vcd", options->vcd, "write the UART lines, signal ports and breakpoints as a VCD to FILE")->type_name("FILE");
  run->add_option("--timeline", options->timeline, "write the boot as trace-event JSON to FILE")->type_name("FILE");
  run->add_option("--debug-file", options->debugFile,
                  "DWARF link of the image, for function spans in the timeline and coverage (default: NAME.debug.efi "
                  "beside the image, when present)")->type_name("FILE");
  run->add_option("--coverage", options->coverage,
                  "write an lcov tracefile of the image's source lines that ran to FILE (needs the debug file)")->type_name("FILE");
  // The callback shares ownership of the options; `exitCode` is a reference, so the caller's
  // variable must outlive parsing.
  run->callback([options, &exitCode] { exitCode = Run(*options); });
}

}  // namespace qv::emu
