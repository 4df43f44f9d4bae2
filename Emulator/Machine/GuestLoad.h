// What a boot puts into guest memory for the firmware: the image (checked
// first) and the scenario's encoding at MachineMap::kScenarioBase.
#pragma once

#include <Cpu/Cpu.h>
#include <Firmware/ScenarioEncoder.h>
#include <Loader/ImageLoader.h>
#include <Scenario/Scenario.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qv::emu {

struct GuestLoad {
  LoadedImageInfo image;       // where the firmware will load the image
  uint64_t scenarioBytes = 0;  // of the encoding
};

// The image is checked, and placed once to learn its size, before the
// firmware loads it for real at the same base; a dispatch run lays every
// driver file out first, the image among them. The processor counts the
// instructions of the image (and of the other drivers), keeps the blocks
// that run when `coverage` is asked, and measures the stack from the
// image's entry. Throws InputError for an image that cannot be loaded or a
// scenario the firmware cannot take or the machine cannot hold.
GuestLoad LoadGuest(Cpu& cpu, const Scenario& scenario, const std::vector<uint8_t>& image, const std::string& imagePath,
                    const GuardOptions& guards, bool coverage);

// The scenario's encoding for an image loaded at `imageBase` (no dispatch),
// written over the last one; its size.
uint64_t WriteScenario(Cpu& cpu, const Scenario& scenario, const std::vector<uint8_t>& image, uint64_t imageBase,
                       const GuardOptions& guards);

}  // namespace qv::emu
