// The part of a scenario (docs/scenario.md) that QEMU's q35 machine can
// take: the volumes, the CMOS print level, which protocols are present and
// injected service failures (docs/qemu.md). Everything else is refused.
#pragma once

#include <Scenario/Scenario.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qv::emu::qemu {

struct QemuPlan {
  std::string scenarioPath;
  std::filesystem::path image;
  std::vector<VolumeConfig> volumes;  // handle order
  std::vector<ServiceFailure> failures;  // to tell which never fired
  // The loader's command line after its marker word.
  std::string loaderArguments;
};

// Loads the scenario with the emulator's reader, then checks that it sets
// nothing outside the subset. Throws InputError ("FILE: KEY ...") for a
// scenario the emulator refuses or that QEMU cannot take.
QemuPlan PlanQemuRun(const std::filesystem::path& scenarioFile, const ScenarioContext& context,
                     const std::filesystem::path& defaultImage);

}  // namespace qv::emu::qemu
