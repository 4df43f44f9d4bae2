// The C memory routines the compiler emits calls to; the guest build has no
// C library. String instructions (Intel SDM Vol. 2B, MOVS and STOS): short,
// and one instruction each. The processor emulator still runs every
// repetition as a block of its own, so memset, which fills the pool's
// pages, stores eight bytes a repetition and only the tail one byte. The
// direction flag is clear (UEFI 2.10, 2.3.4.1).
#include <stddef.h>
#include <stdint.h>

extern "C" {

void* memmove(void* destination, const void* source, size_t length) {
  auto* d = static_cast<uint8_t*>(destination);
  const auto* s = static_cast<const uint8_t*>(source);
  if (d <= s || d >= s + length) {
    // A byte at a time: CopyMem runs here for the image, and a copy that
    // runs onto a guard page is reported as the one byte it first touched.
    __asm__ volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(length) : : "memory");
  } else {
    // Overlapping with the destination above the source: copy backwards.
    d += length - 1;
    s += length - 1;
    __asm__ volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(length) : : "memory");
  }
  return destination;
}

void* memcpy(void* destination, const void* source, size_t length) { return memmove(destination, source, length); }

void* memset(void* buffer, int value, size_t length) {
  auto* b = static_cast<uint8_t*>(buffer);
  size_t quadwords = length / 8, bytes = length % 8;
  uint64_t pattern = 0x0101010101010101ull * static_cast<uint8_t>(value);
  __asm__ volatile("rep stosq" : "+D"(b), "+c"(quadwords) : "a"(pattern) : "memory");
  __asm__ volatile("rep stosb" : "+D"(b), "+c"(bytes) : "a"(pattern) : "memory");
  return buffer;
}

int memcmp(const void* a, const void* b, size_t length) {
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < length; ++i) {
    if (x[i] != y[i]) {
      return x[i] < y[i] ? -1 : 1;
    }
  }
  return 0;
}

}  // extern "C"
