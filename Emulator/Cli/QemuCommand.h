// `quorvalin-emu qemu [--scenario FILE] [--report FILE.json]`: the image on
// QEMU's q35 machine (docs/qemu.md).
#pragma once

#include <CLI/CLI.hpp>

namespace qv::emu {

// Registers the subcommand on `app`; `exitCode` receives its result when it
// runs: 0 the image returned, 2 bad input or no usable QEMU, 3 the image
// faulted or the time limit ended it.
void AddQemuCommand(CLI::App& app, int& exitCode);

}  // namespace qv::emu
