// coverage: runs a set of scenarios and merges the image's line coverage
// into one lcov tracefile.
#include <Cli/Commands.h>
#include <Cli/CoverageSupport.h>

#include <Machine/Machine.h>
#include <Machine/Paths.h>

#include <iostream>
#include <memory>

namespace qv::emu {

namespace {

struct CoverageOptions {
  std::string image;
  std::string debugFile;
  std::string output;
  std::vector<std::string> scenarios;
};

int Coverage(const CoverageOptions& o) {
  // The first scenario settles the image for the whole merge: its resolved path is passed to each
  // load in the loop, so every run is counted against the one line table built from it. front()
  // needs a non-empty list, which the required positional option ensures.
  RunInputs first = LoadRunInputs(o.image, o.scenarios.front());
  ImageCoverage coverage = StartCoverage(first.image, first.imagePath, o.debugFile);
  MachineOptions machine;
  machine.coverage = true;
  for (const std::string& scenario : o.scenarios) {
    RunInputs in = LoadRunInputs(first.imagePath.string(), scenario);
    RunResult r = RunMachine(in.scenario, in.image, in.imagePath.string(), machine);
    // Each run is added to the same LineCoverage, and the tracefile is written only after the
    // loop, so an exception from a later scenario leaves no merged output.
    coverage.lines->AddRun(r.executed, r.branches);
    uint64_t runs = 0;
    for (const auto& [offset, count] : r.executed) {
      // Two offsets that ran 3 and 5 times give 8 instructions run, 2 of them distinct.
      runs += count;
    }
    std::cout << scenario << ": " << runs << " instructions of the image ran, " << r.executed.size()
              << " of them distinct\n";
  }
  FinishCoverage(coverage, o.output);
  return 0;
}

}  // namespace

void AddCoverageCommand(CLI::App& app, int& exitCode) {
  // Shared with the callback, because parsing starts only after this function has returned.
  auto options = std::make_shared<CoverageOptions>();
  CLI::App* cmd = app.add_subcommand("coverage", "Run scenarios and write the image's line coverage as lcov");
  cmd->add_option("--image", options->image, "PE32+ image (default: Quorvalin.efi beside this program)")->type_name("FILE");
  cmd->add_option("--debug-file", options->debugFile, "DWARF link of the image (default: NAME.debug.efi beside it)")->type_name("FILE");
  cmd->add_option("--output,-o", options->output, "lcov tracefile to write")->type_name("FILE")->required();
  cmd->add_option("scenarios", options->scenarios, "scenario TOML files")->type_name("FILE")->required();
  cmd->callback([options, &exitCode] { exitCode = Coverage(*options); });
}

}  // namespace qv::emu
