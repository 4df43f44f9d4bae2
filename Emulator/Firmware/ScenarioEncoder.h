// Encodes what a run gives the firmware (Contract/ScenarioFormat.h):
// the firmware part of a scenario, the image and where it runs. The same
// bytes go to both machines.
#pragma once

#include <Contract/ScenarioFormat.h>
#include <Firmware/DispatchPlan.h>
#include <Firmware/FirmwareConfig.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace qv::emu {

enum class FirmwarePlatform { kEmulatedBoard, kQemuQ35 };

// Guard pages around the image's memory (Contract/ScenarioFormat.h).
struct GuardOptions {
  bool on = true;
  bool before = false;  // the guard page before each pool buffer (underruns), not after it
  uint64_t quarantineBytes = contract::scenario::kDefaultQuarantineBytes;  // freed pages held back from reuse
  bool noReuse = false;  // freed pages reused only once the pool has no fresh ones
};

struct FirmwareRunInputs {
  FirmwarePlatform platform = FirmwarePlatform::kEmulatedBoard;
  const FirmwareConfig* config = nullptr;
  const std::vector<uint8_t>* image = nullptr;
  uint64_t imageBase = 0;                  // 0: the firmware picks one in its own memory
  uint64_t imageStackTop = 0;              // 0: the entry runs on the firmware's stack
  std::optional<uint32_t> cmosPrintLevel;  // q35 only: written to CMOS before the run
  std::vector<std::pair<uint8_t, uint8_t>> cmosBytes;  // q35 only: other CMOS bytes (index, value), written after it
  std::optional<DispatchPlan> dispatch;    // set: the image is not sent, the volumes' drivers are dispatched
  GuardOptions guards{false, false};       // off unless the machine asks for them
};

// Throws InputError for a configuration the firmware cannot take: a
// malformed volume (checked whole, as the firmware's reader walks it), a
// failure of a service that does not exist or cannot fail, an entry TPL
// above TPL_HIGH_LEVEL, a GUID HOB too long for HobLength, more volumes,
// failures, HOBs, variables or entries than the firmware holds.
std::vector<uint8_t> EncodeScenario(const FirmwareRunInputs& inputs);

}  // namespace qv::emu
