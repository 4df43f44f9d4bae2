// Writes that skip bytes already holding what is asked. Freestanding, for
// the firmware and the host. In the processor emulator a guest store costs
// far more than a load, and a store to a page of translated code makes it
// translate that code again; memory that already holds the result (a fresh
// arena's zeros, an image the machine placed before) is only read.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace qv::formats {

// Whether the `kWords` eight-byte words at `bytes` all equal `word`: their
// loads make one block, with one branch after them.
template <int kWords>
inline bool WordsAre(const uint8_t* bytes, uint64_t word) {
  uint64_t differs = 0;
#pragma GCC unroll 32
  for (int i = 0; i < kWords; ++i) {
    uint64_t have;
    __builtin_memcpy(&have, bytes + 8 * i, sizeof have);
    differs |= have ^ word;
  }
  return differs == 0;
}

// The same result as memset(buffer, 0, length). 256 bytes a turn, then 64,
// then a word: each turn is a block the emulated processor enters.
inline void ClearBytes(void* buffer, uint64_t length) {
  auto* b = static_cast<uint8_t*>(buffer);
  for (; length > 0 && (reinterpret_cast<uintptr_t>(b) & 7) != 0; ++b, --length) {
    if (*b != 0) *b = 0;
  }
  for (; length >= 256; b += 256, length -= 256) {
    if (!WordsAre<32>(b, 0)) __builtin_memset(b, 0, 256);
  }
  for (; length >= 64; b += 64, length -= 64) {
    if (!WordsAre<8>(b, 0)) __builtin_memset(b, 0, 64);
  }
  for (; length >= 8; b += 8, length -= 8) {
    if (!WordsAre<1>(b, 0)) __builtin_memset(b, 0, 8);
  }
  for (; length > 0; ++b, --length) {
    if (*b != 0) *b = 0;
  }
}

// The same result as memcpy(destination, source, length); the ranges do
// not overlap.
inline void PlaceBytes(void* destination, const void* source, uint64_t length) {
  auto* d = static_cast<uint8_t*>(destination);
  const auto* s = static_cast<const uint8_t*>(source);
  uint64_t i = 0;
  // 256 bytes a turn that already hold the source are only read.
  for (; i + 256 <= length; i += 256) {
    uint64_t differs = 0;
#pragma GCC unroll 32
    for (uint64_t k = i; k < i + 256; k += 8) {
      uint64_t want, have;
      __builtin_memcpy(&want, s + k, sizeof want);
      __builtin_memcpy(&have, d + k, sizeof have);
      differs |= want ^ have;
    }
    if (differs != 0) {
      __builtin_memcpy(d + i, s + i, 256);
    }
  }
  for (; i + 8 <= length; i += 8) {
    uint64_t want, have;
    __builtin_memcpy(&want, s + i, sizeof want);
    __builtin_memcpy(&have, d + i, sizeof have);
    if (want != have) {
      __builtin_memcpy(d + i, &want, sizeof want);
    }
  }
  for (; i < length; ++i) {
    if (d[i] != s[i]) d[i] = s[i];
  }
}

}  // namespace qv::formats
