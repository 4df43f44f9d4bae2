/*
 * Hooks the volume library's mkfv and inspect commands into the emulator's program, with standard
 * streams.
 */
#include <Cli/Commands.h>

#include <Volume/Commands.h>

#include <iostream>

namespace qv::emu {

void AddVolumeCommands(CLI::App& app, int& exitCode) {
  volume::AddMkfvCommand(app, exitCode, std::cout, std::cerr);
  volume::AddInspectCommand(app, exitCode, std::cout, std::cerr);
}

}  // namespace qv::emu
