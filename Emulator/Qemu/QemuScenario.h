// What a scenario (docs/scenario.md) gives a run on QEMU's q35 machine:
// every firmware key, since both machines run the same firmware, and of the
// board only its CMOS bytes; q35 is the board (docs/qemu.md). Keys that
// describe the emulator's own board or budget are refused by name and line.
#pragma once

#include <Scenario/Scenario.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qv::emu::qemu {

struct QemuPlan {
  std::string scenarioPath;
  std::filesystem::path image;
  Scenario scenario;
  uint32_t cmosPrintLevel = 0;  // CMOS 0x7A..0x7D, written by the firmware before the run
  std::vector<std::pair<uint8_t, uint8_t>> cmosBytes;  // the other CMOS bytes board.cmos sets: index, value
};

// Loads the scenario with the emulator's reader, then checks that it sets
// nothing q35 cannot take. Throws InputError ("FILE: KEY ...") for a
// scenario the emulator refuses or that QEMU cannot take.
QemuPlan PlanQemuRun(const std::filesystem::path& scenarioFile, const ScenarioContext& context,
                     const std::filesystem::path& defaultImage);

}  // namespace qv::emu::qemu
