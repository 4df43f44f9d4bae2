// DebugTarget over the emulated processor and the machine's view of the
// run (for monitor commands).
#pragma once

#include <Gdb/Target.h>
#include <Machine/Machine.h>

#include <functional>

namespace qv::emu::gdb {

class CpuTarget final : public DebugTarget {
 public:
  CpuTarget(Cpu& cpu, const MachineDebugger::Image& image, std::function<RunResult()> snapshot)
      : cpu_(cpu), image_(image), snapshot_(std::move(snapshot)) {}

  uint64_t ReadRegister(CpuRegister reg) override { return cpu_.ReadRegister(reg); }
  void WriteRegister(CpuRegister reg, uint64_t value) override { cpu_.WriteRegister(reg, value); }
  bool ReadMemory(uint64_t address, std::span<uint8_t> out) override;
  bool WriteMemory(uint64_t address, std::span<const uint8_t> in) override;
  void InsertBreakpoint(uint64_t address) override { cpu_.InsertBreakpoint(address); }
  bool RemoveBreakpoint(uint64_t address) override { return cpu_.RemoveBreakpoint(address); }
  void InsertWatchpoint(uint64_t address, uint64_t length, WatchKind kind) override {
    cpu_.InsertWatchpoint(address, length, kind);
  }
  bool RemoveWatchpoint(uint64_t address, uint64_t length, WatchKind kind) override {
    return cpu_.RemoveWatchpoint(address, length, kind);
  }
  uint64_t LoadOffset() override { return image_.base - image_.preferredBase; }
  std::string Monitor(std::string_view command) override;

 private:
  Cpu& cpu_;
  MachineDebugger::Image image_;
  std::function<RunResult()> snapshot_;
};

// A monitor command's text for the run so far; empty when unknown.
std::string MonitorText(std::string_view command, const RunResult& run);

}  // namespace qv::emu::gdb
