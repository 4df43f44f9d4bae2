// Zero-fills memory that is mostly zero already (a fresh image region, an
// arena's unused space). Freestanding, for the firmware and the host. In
// the processor emulator a guest store costs far more than a load, so
// 64-byte runs that already read zero are left as they are; the result is
// the same as one memset.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace qv::emu::formats {

inline void ClearBytes(void* buffer, uint64_t length) {
  auto* b = static_cast<uint8_t*>(buffer);
  constexpr uint64_t kRun = 64;
  while (length >= kRun && (reinterpret_cast<uintptr_t>(b) & 7) == 0) {
    uint64_t bits = 0;
    for (uint64_t i = 0; i < kRun; i += 8) {
      uint64_t word;
      __builtin_memcpy(&word, b + i, sizeof word);
      bits |= word;
    }
    if (bits != 0) {
      __builtin_memset(b, 0, kRun);
    }
    b += kRun;
    length -= kRun;
  }
  __builtin_memset(b, 0, length);
}

}  // namespace qv::emu::formats
