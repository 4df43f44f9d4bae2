// The options of the commands that boot a machine, declared once: the
// image, the scenario and --dispatch, the JSON report, gdb, and the guard
// pages (docs/guard-pages.md; run and qemu take them all, sweep the guards).
#pragma once

#include <Firmware/ScenarioEncoder.h>
#include <CLI/CLI.hpp>

#include <string>

namespace qv::emu {

inline void AddGuardOptions(CLI::App& command, GuardOptions& guards) {
  command.add_flag_callback(
      "--no-guards", [&guards] { guards.on = false; },
      "run without guard pages (pool buffers against unmapped pages, page 0 and 2 MiB below the "
      "stack unmapped, pool and stack not executable, the image's code read-only and data not "
      "executable, the firmware tables a "
      "driver must not write read-only)");
  command.add_flag("--guard-before", guards.before,
                   "put each pool buffer's guard page before it (catches underruns) instead of after it");
  command
      .add_option("--quarantine", guards.quarantineBytes,
                  "bytes of later frees a freed buffer's pages stay unmapped for before they are reused "
                  "(default 1048576)")
      ->check(CLI::Range(uint64_t{0}, uint64_t{1} << 32));
  command.add_flag("--no-reuse", guards.noReuse,
                   "reuse no freed pages while the pool has fresh ones: a stale pointer faults for as long as "
                   "memory lasts");
}

struct BootOptions {
  std::string image;
  std::string scenario;
  bool dispatch = false;
  std::string report;
  std::string gdb;
  GuardOptions guards;
};

// `gdbHelp`: what --gdb does on this machine.
inline void AddBootOptions(CLI::App& command, BootOptions& options, const std::string& gdbHelp) {
  command
      .add_option("--image", options.image,
                  "PE32+ image (default: the scenario's, else Quorvalin.efi beside this program)")
      ->type_name("FILE");
  command.add_option("--scenario", options.scenario, "scenario TOML (default: Boards/Board14/scenario.toml)")
      ->type_name("FILE");
  command.add_flag("--dispatch", options.dispatch,
                   "boot by dispatching the volumes' driver files (default scenario: Boards/Board14/dispatch.toml)");
  command.add_option("--report", options.report, "write a JSON report to FILE")->type_name("FILE");
  command.add_option("--gdb", options.gdb, gdbHelp)->type_name("[HOST:]PORT");
  AddGuardOptions(command, options.guards);
}

}  // namespace qv::emu
