// Byte helpers for the firmware (no C library in the guest build: the
// firmware binary defines memmove and friends itself, FirmwareCore/Guest/Memory.cpp).
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace qv::firmware {

inline void CopyBytes(void* destination, const void* source, uint64_t length) {  // overlap allowed
  __builtin_memmove(destination, source, length);
}
inline void SetBytes(void* buffer, uint8_t value, uint64_t length) { __builtin_memset(buffer, value, length); }
inline bool SameBytes(const void* a, const void* b, uint64_t length) { return __builtin_memcmp(a, b, length) == 0; }

inline uint64_t TextLength(const char* text) {
  uint64_t length = 0;
  while (text[length] != '\0') {
    ++length;
  }
  return length;
}

inline bool SameText(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

}  // namespace qv::firmware
