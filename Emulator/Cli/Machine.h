// One emulated boot: the processor, the board and the firmware wired
// together, the image loaded and its entry called once.
#pragma once

#include <Report/RunResult.h>
#include <Scenario/Scenario.h>

#include <cstdint>
#include <functional>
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

// A debugger the machine hands its processor to, once the image is in
// memory and before its entry runs. `snapshot` gathers the run so far.
class MachineDebugger {
 public:
  struct Image {
    uint64_t base = 0, size = 0, entry = 0, preferredBase = 0;
  };
  virtual ~MachineDebugger() = default;
  virtual void Attach(Cpu& cpu, const Image& image, std::function<RunResult()> snapshot) = 0;
};

struct MachineOptions {
  bool trace = false;
  MachineDebugger* debugger = nullptr;
};

// Accesses kept for a debugger when no full trace is asked for.
inline constexpr size_t kDebugRecentAccesses = 64;

// Throws InputError for an image that cannot be loaded or a configuration
// the firmware or the board rejects. A guest fault or hang is a result
// (RunResult::stop), not an exception.
RunResult RunMachine(const Scenario& scenario, const std::vector<uint8_t>& image, const std::string& imagePath,
                     const MachineOptions& options = {});

}  // namespace qv::emu
