// --no-guards and --guard-before, for the commands that run a machine.
#pragma once

#include <Firmware/ScenarioEncoder.h>
#include <CLI/CLI.hpp>

namespace qv::emu {

inline void AddGuardOptions(CLI::App& command, GuardOptions& guards) {
  command.add_flag_callback("--no-guards", [&guards] { guards.on = false; },
                   "run without guard pages (pool buffers against unmapped pages, page 0 and the stack's bottom "
                   "page unmapped, the image's code read-only and data not executable, the firmware tables a "
                   "driver must not write read-only)");
  command.add_flag("--guard-before", guards.before,
                   "put each pool buffer's guard page before it (catches underruns) instead of after it");
}

}  // namespace qv::emu
