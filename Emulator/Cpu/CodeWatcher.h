// Follows the guest's code instruction by instruction, for runs that want
// to know which function ran when (timelines). The machine passes each
// instruction of the loaded image, with the emulated time it starts at.
#pragma once

#include <Cpu/Cpu.h>
#include <Cpu/GuestMemory.h>

#include <cstdint>

namespace qv::emu {

class CodeWatcher {
 public:
  virtual ~CodeWatcher() = default;
  // The image sits at [base, base + size); only instructions there follow.
  virtual void ImageLoaded(uint64_t base, uint64_t size) = 0;
  virtual void Executing(uint64_t rip, uint64_t rsp, CallRegisters& registers, GuestMemory& memory,
                         uint64_t picoseconds) = 0;
};

}  // namespace qv::emu
