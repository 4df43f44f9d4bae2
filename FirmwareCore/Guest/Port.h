// x86 port and control-register access for the loader itself (the image
// brings its own IoLib).
#pragma once

#include <stdint.h>

namespace qv::firmware {

inline uint8_t InPort8(uint16_t port) {
  uint8_t value;
  __asm__ volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

inline void OutPort8(uint16_t port, uint8_t value) {
  __asm__ volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

// `count` bytes from `bytes` to one port, one byte access each (rep outsb).
inline void OutPortBytes(uint16_t port, const void* bytes, uint64_t count) {
  __asm__ volatile("rep outsb" : "+S"(bytes), "+c"(count) : "d"(port) : "memory");
}

inline uint32_t InPort32(uint16_t port) {
  uint32_t value;
  __asm__ volatile("inl %1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

// A memory clobber: the doorbells pass the address of a record the host
// reads at this write, so the record's stores must come before it.
inline void OutPort32(uint16_t port, uint32_t value) {
  __asm__ volatile("outl %0, %1" : : "a"(value), "Nd"(port) : "memory");
}

inline uint64_t ReadCr2() {
  uint64_t value;
  __asm__ volatile("mov %%cr2, %0" : "=r"(value));
  return value;
}

inline uint32_t MmioRead32(uint64_t address) {
  return *reinterpret_cast<volatile uint32_t*>(address);
}

[[noreturn]] inline void Halt() {
  for (;;) {
    __asm__ volatile("cli; hlt");
  }
}

}  // namespace qv::firmware
