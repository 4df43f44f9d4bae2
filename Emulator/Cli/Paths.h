// Where the program finds its defaults: the build directory is the one
// holding the executable, the source tree is fixed at build time.
#pragma once

#include <Scenario/Scenario.h>

#include <filesystem>

namespace qv::emu {

std::filesystem::path ExecutableDir();
std::filesystem::path SourceDir();
ScenarioContext DefaultContext();
std::filesystem::path DefaultScenarioPath();      // Boards/Board14/scenario.toml
std::filesystem::path DefaultImagePath();         // <build>/Quorvalin.efi

}  // namespace qv::emu
