// One emulated boot: the processor, the board and the firmware wired
// together, the image loaded and its entry called once.
#pragma once

#include <Cpu/CodeWatcher.h>
#include <Report/RunResult.h>
#include <Scenario/Scenario.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qv::emu {

// Guest memory map. RAM runs from the trap page to the top of the stack;
// every address from 0x80000000 up, and any range the board claims, is a
// device address routed to the board.
struct MachineMap {
  static constexpr uint64_t kRamBase = 0x1000;
  static constexpr uint64_t kImageArea = 0x00100000;
  static constexpr uint64_t kImageBase = 0x00400000;       // not the image's preferred base
  static constexpr uint64_t kImageAlternateBase = 0x00800000;
  static constexpr uint64_t kImageMaxSize = 0x00800000;
  static constexpr uint64_t kStackBase = 0x02000000;
  static constexpr uint64_t kStackTop = 0x02100000;
  static constexpr uint64_t kDeviceBase = 0x80000000;
};

struct MachineOptions {
  bool trace = false;
  CodeWatcher* watcher = nullptr;  // follows every instruction of the image when set
};

// Throws InputError for an image that cannot be loaded or a configuration
// the firmware or the board rejects. A guest fault or hang is a result
// (RunResult::stop), not an exception.
RunResult RunMachine(const Scenario& scenario, const std::vector<uint8_t>& image, const std::string& imagePath,
                     const MachineOptions& options = {});

}  // namespace qv::emu
