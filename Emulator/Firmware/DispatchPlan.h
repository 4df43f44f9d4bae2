// What the host decides before a dispatch run: which driver file is the
// image's (its entry status is the run's) and where each driver file is
// loaded, so the machine knows every driver's range before it starts.
#pragma once

#include <Firmware/FirmwareConfig.h>

#include <cstdint>
#include <vector>

namespace qv::emu {

struct DispatchPlan {
  uint32_t subject = 0;         // index among the driver files, in volume and file order
  uint32_t lateProtocols = 0;   // ScenarioFormat.h kProtocol* bits
  std::vector<uint64_t> bases;  // one per driver file; 0 for one whose PE32 section is no image
  std::vector<uint64_t> sizes;
};

// Lays the driver files of the configuration's volumes out from
// `firstBase`, each on a 64 KiB boundary, within `areaSize` bytes. Throws
// InputError when no driver file's PE32 section is `image`, when there are
// more driver files than the firmware holds, or when they do not fit.
DispatchPlan PlanDispatch(const FirmwareConfig& config, const std::vector<uint8_t>& image, uint64_t firstBase,
                          uint64_t areaSize);

}  // namespace qv::emu
