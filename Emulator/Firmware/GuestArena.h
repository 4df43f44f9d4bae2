// Bump allocation of the firmware's own structures in guest memory. They
// live for the whole run and are never freed.
#pragma once

#include <Cpu/Cpu.h>
#include <Cpu/GuestMemory.h>

#include <cstdint>
#include <stdexcept>

namespace qv::emu {

class GuestArena {
 public:
  GuestArena(GuestMemory& memory, uint64_t base, uint64_t size) : memory_(memory), next_(base), end_(base + size) {}

  // Zeroed, aligned to `align` (a power of two).
  uint64_t Allocate(uint64_t size, uint64_t align = 16) {
    uint64_t address = (next_ + align - 1) & ~(align - 1);
    if (address > end_ || size > end_ - address) {
      throw std::runtime_error("firmware data area exhausted");
    }
    next_ = address + size;
    memory_.Fill(address, size, 0);
    return address;
  }

  template <class T>
  uint64_t Place(const T& value, uint64_t align = 16) {
    uint64_t address = Allocate(sizeof(T), align);
    memory_.Store(address, value);
    return address;
  }

 private:
  GuestMemory& memory_;
  uint64_t next_;
  uint64_t end_;
};

}  // namespace qv::emu
