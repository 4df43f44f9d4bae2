// --no-guards, --guard-before, --quarantine and --no-reuse, for the
// commands that run a machine (docs/guard-pages.md).
#pragma once

#include <Firmware/ScenarioEncoder.h>
#include <CLI/CLI.hpp>

namespace qv::emu {

// Binds the options straight to the caller's `guards`, which must therefore live until parsing has
// ended. A field whose option is not given keeps its initial value.
inline void AddGuardOptions(CLI::App& command, GuardOptions& guards) {
  // A callback, because giving this flag has to clear a bool, where a plain flag would set it.
  command.add_flag_callback(
      "--no-guards", [&guards] { guards.on = false; },
      "run without guard pages (pool buffers against unmapped pages, page 0 and 2 MiB below the "
      "stack unmapped, pool and stack not executable, the image's code read-only and data not "
      "executable, the firmware tables a "
      "driver must not write read-only)");
  command.add_flag("--guard-before", guards.before,
                   "put each pool buffer's guard page before it (catches underruns) instead of after it");
  // Both ends are allowed, 0 and 4294967296; the upper one needs the 64-bit type, since it does
  // not fit in 32 bits.
  command
      .add_option("--quarantine", guards.quarantineBytes,
                  "bytes of later frees a freed buffer's pages stay unmapped for before they are reused "
                  "(default 1048576)")
      ->check(CLI::Range(uint64_t{0}, uint64_t{1} << 32));
  command.add_flag("--no-reuse", guards.noReuse,
                   "reuse no freed pages while the pool has fresh ones: a stale pointer faults for as long as "
                   "memory lasts");
}

}  // namespace qv::emu
