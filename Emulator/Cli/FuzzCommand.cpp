// fuzz: libFuzzer drives the emulator running the image (docs/fuzzing.md).
#include <Cli/Commands.h>

#include <Fuzz/FuzzLoop.h>
#include <Scenario/Scenario.h>

#include <memory>

namespace qv::emu {

void AddFuzzCommand(CLI::App& app, int& exitCode) {
  // Held by the callback too, so the bound fields outlive this function and are still there when
  // the command line is parsed.
  auto o = std::make_shared<fuzz::FuzzOptions>();
  CLI::App* cmd = app.add_subcommand("fuzz", "Fuzz the image on the emulator: scenarios from libFuzzer's inputs");
  cmd->add_option("--image", o->image, "PE32+ image (default: the scenario's, else Quorvalin.efi)")->type_name("FILE");
  cmd->add_option("--scenario", o->scenario, "base scenario (default: Boards/Board14/scenario.toml)")->type_name("FILE");
  cmd->add_option("--corpus", o->corpus, "folder of inputs libFuzzer reads and grows")->type_name("DIR");
  // The help shows the value the field holds at this moment, which is FuzzOptions' own initial
  // value.
  cmd->add_option("--findings", o->findings, "folder for the finding's scenario and summary")->type_name("DIR")->capture_default_str();
  cmd->add_option("--max-total-time", o->maxTotalTime, "seconds to fuzz (0: no limit)");
  cmd->add_option("--runs", o->runs, "executions (0: no limit)");
  // A budget of 0 is refused while parsing, unlike --runs and --max-total-time, where 0 lifts the
  // limit.
  cmd->add_option("--budget", o->budget, "guest instructions before a run counts as hung")
      ->check(CLI::Range(uint64_t{1}, kMaxInstructionBudget))
      ->capture_default_str();
  // A positional list, so in `fuzz --runs 10 -- -jobs=4` the last word lands in `extra` and is not
  // parsed as an option of this command.
  cmd->add_option("libfuzzer", o->extra, "libFuzzer flags and inputs, after --")->type_name("FLAG");
  // Given only to the inner processes of libFuzzer's parallel modes.
  cmd->add_option(fuzz::kFiguresOption, o->figures)->group("");
  cmd->callback([o, &exitCode] { exitCode = fuzz::RunFuzz(*o); });
}

}  // namespace qv::emu
