// What the stub needs from the machine it debugs. CpuTarget implements it
// over the emulated processor; tests use a small fake.
#pragma once

#include <Cpu/Cpu.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qv::emu::gdb {

class DebugTarget {
 public:
  virtual ~DebugTarget() = default;
  virtual uint64_t ReadRegister(CpuRegister reg) = 0;
  virtual void WriteRegister(CpuRegister reg, uint64_t value) = 0;
  // False when any byte of the range is not guest RAM.
  virtual bool ReadMemory(uint64_t address, std::span<uint8_t> out) = 0;
  virtual bool WriteMemory(uint64_t address, std::span<const uint8_t> in) = 0;
  virtual void InsertBreakpoint(uint64_t address) = 0;
  virtual bool RemoveBreakpoint(uint64_t address) = 0;
  virtual void InsertWatchpoint(uint64_t address, uint64_t length, WatchKind kind) = 0;
  virtual bool RemoveWatchpoint(uint64_t address, uint64_t length, WatchKind kind) = 0;
  // Load address minus the image's preferred base (qOffsets).
  virtual uint64_t LoadOffset() = 0;
  // A monitor command's output; empty for an unknown command.
  virtual std::string Monitor(std::string_view command) = 0;
};

}  // namespace qv::emu::gdb
