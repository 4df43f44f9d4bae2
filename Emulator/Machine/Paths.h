// Where the program finds its defaults: the build directory is the one
// holding the executable, the source tree is fixed at build time.
#pragma once

#include <Scenario/Scenario.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qv::emu {

std::filesystem::path ExecutableDir();
std::filesystem::path SourceDir();
ScenarioContext DefaultContext();
std::filesystem::path DefaultScenarioPath();          // Boards/Board14/scenario.toml
std::filesystem::path DefaultDispatchScenarioPath();  // Boards/Board14/dispatch.toml
std::filesystem::path DefaultImagePath();             // <build>/Quorvalin.efi
// The firmware binary both machines run: beside this program, else in the
// build tree it was built in (for test programs in its subfolders).
std::filesystem::path FirmwarePath();
// The guest Linux the build fetched (scripts/fetch-linux.sh): `linux/`
// beside this program, else in the build tree it was built in.
std::filesystem::path LinuxGuestDir();

// What a command boots: the scenario at SCENARIO (empty: the default one) and
// the image at IMAGE, else the scenario's image, else the default image.
struct RunInputs {
  std::filesystem::path scenarioPath;
  Scenario scenario;
  std::filesystem::path imagePath;
  std::vector<uint8_t> image;
};
RunInputs LoadRunInputs(const std::string& image, const std::string& scenario);

}  // namespace qv::emu
