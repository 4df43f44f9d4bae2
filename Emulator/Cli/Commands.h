// The subcommands of quorvalin-emu. Each returns the process exit code:
// 0 success, 2 bad input (one line on stderr), 3 the guest faulted or hung.
#pragma once

#include <Cli/BootOptions.h>
#include <CLI/CLI.hpp>

#include <functional>

namespace qv::emu {

// Registers the subcommand on `app`; `exitCode` receives its result when it runs.
void AddRunCommand(CLI::App& app, int& exitCode);
void AddBenchCommand(CLI::App& app, int& exitCode);
void AddVolumeCommands(CLI::App& app, int& exitCode);
void AddSweepCommand(CLI::App& app, int& exitCode);  // Emulator/Cli/SweepCommand.cpp
void AddServicesCommand(CLI::App& app, int& exitCode);
void AddCoverageCommand(CLI::App& app, int& exitCode);
void AddFuzzCommand(CLI::App& app, int& exitCode);  // Emulator/Cli/FuzzCommand.cpp

// The service catalogue as Markdown (docs/services.md).
void WriteServiceCatalogue(std::ostream& out);

}  // namespace qv::emu
