// The emulated machine: the processor, the board and the one firmware
// (Firmware.bin, the binary QEMU boots too) wired together. The host puts
// the firmware and its encoded scenario into guest memory and starts it in
// long mode; the firmware loads the image and calls its entry once. The
// host sees the run through the processor (instructions, port and
// memory-mapped accesses, breakpoints, faults) and through the firmware's
// one report channel.
#pragma once

#include <Cpu/CodeWatcher.h>
#include <Cpu/Cpu.h>
#include <Firmware/ScenarioEncoder.h>
#include <Machine/AccessLog.h>
#include <Report/RunResult.h>
#include <Scenario/Scenario.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv::emu {

// Guest memory map, the same on QEMU. RAM runs from 4 KiB (from 0 with
// guards, where the firmware's page tables keep page 0 from the guest) to
// the top of the image's stack;
// every address from 0x80000000 up, and any range the board claims, is a
// device address routed to the board.
struct MachineMap {
  static constexpr uint64_t kRamBase = 0x1000;
  static constexpr uint64_t kFirmwareBase = 0x00100000;  // where Firmware.bin is linked
  static constexpr uint64_t kScenarioBase = 0x00800000;  // the encoded scenario, past the firmware's memory
  static constexpr uint64_t kScenarioMaxSize = 0x00800000;
  static constexpr uint64_t kImageBase = 0x01000000;  // not the image's preferred base
  static constexpr uint64_t kImageAlternateBase = 0x01800000;
  static constexpr uint64_t kImageMaxSize = 0x00800000;
  static constexpr uint64_t kStackBase = 0x02000000;
  static constexpr uint64_t kStackTop = 0x02100000;
  static constexpr uint64_t kRamTop = kStackTop;
  static constexpr uint64_t kDeviceBase = 0x80000000;
};

// A debugger the machine hands its processor to, once the firmware and the
// image are in memory and before anything runs. `snapshot` gathers the run
// so far.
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
  CodeWatcher* watcher = nullptr;  // follows every instruction of the image when set
  MachineDebugger* debugger = nullptr;
  bool coverage = false;           // RunResult::executed and ::branches
  std::filesystem::path firmware;  // empty: FirmwarePath()
  GuardOptions guards;             // guard pages, on unless turned off
  Cpu::Census* census = nullptr;   // given the processor's figures at the end of a run when set
  bool fullCensus = false;         // with `census`: every figure (Cpu::TakeCensus)
  // The process ends soon after this run (`run`): the machine is left for
  // the system to take back, since closing the processor library takes
  // longer than the rest of the process after the boot.
  bool lastInProcess = false;
};

// Throws InputError for an image that cannot be loaded or a configuration
// the firmware or the board rejects. A guest fault or hang is a result
// (RunResult::stop), not an exception.
RunResult RunMachine(const Scenario& scenario, const std::vector<uint8_t>& image, const std::string& imagePath,
                     const MachineOptions& options = {});

// The same boot many times on one processor (bench, fuzzing): the firmware
// runs once up to the image's entry, and each Boot restores the machine to
// that point (RAM pages the guest wrote, registers, a fresh board) and runs
// the image from there. The translated code is kept. Its results are those
// RunMachine gives for the scenario.
class RepeatedBoot {
 public:
  RepeatedBoot(const Scenario& scenario, const std::vector<uint8_t>& image, const std::string& imagePath);
  ~RepeatedBoot();
  RepeatedBoot(const RepeatedBoot&) = delete;
  RepeatedBoot& operator=(const RepeatedBoot&) = delete;
  RunResult Boot();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Boots of one image on many scenarios on one processor (fuzzing): the
// snapshot is taken before the firmware starts, so each Boot writes the
// scenario's encoding into guest memory, restores the machine and runs the
// firmware and the image from the beginning, with guard pages as a fresh
// run has them. The board's memory ranges are mapped for `base`; a
// scenario may move only those above 0x80000000, and dispatches no volumes.
// Its results are those RunMachine gives for the scenario.
class ScenarioBoot {
 public:
  ScenarioBoot(const Scenario& base, const std::vector<uint8_t>& image, const std::string& imagePath,
               const GuardOptions& guards = {});
  ~ScenarioBoot();
  ScenarioBoot(const ScenarioBoot&) = delete;
  ScenarioBoot& operator=(const ScenarioBoot&) = delete;
  RunResult Boot(const Scenario& scenario);
  // Each block of the image that starts, as it starts.
  void ObserveBlocks(Cpu::BlockObserver observer, void* context);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qv::emu
