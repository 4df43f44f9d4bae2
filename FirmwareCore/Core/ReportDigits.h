// Word-at-a-time pieces of the report writer: eight characters made or
// scanned with shifts and masks, no loop per character.
#pragma once

#include <stdint.h>

namespace qv::firmware::digits {

inline constexpr uint64_t kOnes = 0x0101010101010101ull;
inline constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;

inline constexpr uint64_t kPowersOfTen[20] = {1,
                                              10,
                                              100,
                                              1000,
                                              10000,
                                              100000,
                                              1000000,
                                              10000000,
                                              100000000,
                                              1000000000,
                                              10000000000,
                                              100000000000,
                                              1000000000000,
                                              10000000000000,
                                              100000000000000,
                                              1000000000000000,
                                              10000000000000000,
                                              100000000000000000,
                                              1000000000000000000,
                                              10000000000000000000u};

// 0x80 in each byte of `x` that is zero, 0 elsewhere (exact: no byte's
// borrow reaches its neighbour).
constexpr uint64_t ZeroBytes(uint64_t x) { return ~(((x & kLow7) + kLow7) | x | kLow7); }

// The two hex digits of each byte value, upper case, the first in the low
// byte.
inline constexpr auto kHexPairs = [] {
  struct Table {
    uint16_t pair[256];
  } t{};
  for (unsigned v = 0; v < 256; ++v) {
    auto digit = [](unsigned n) { return static_cast<uint16_t>(n < 10 ? '0' + n : 'A' + n - 10); };
    t.pair[v] = static_cast<uint16_t>(digit(v >> 4) | digit(v & 15) << 8);
  }
  return t;
}();

// The eight hex digits of `value`, upper case, the most significant in the
// lowest byte: four lookups of a byte's two digits. Table loads, unlike
// wide constants, take no registers to hold, so the fields that use this
// need not save registers on the guest stack.
constexpr uint64_t HexDigits8(uint32_t value) {
  return uint64_t{kHexPairs.pair[value >> 24]} | uint64_t{kHexPairs.pair[(value >> 16) & 0xFF]} << 16 |
         uint64_t{kHexPairs.pair[(value >> 8) & 0xFF]} << 32 | uint64_t{kHexPairs.pair[value & 0xFF]} << 48;
}

// The eight decimal digits of `value` (below 10^8), the most significant in
// the lowest byte.
constexpr uint64_t DecimalDigits8(uint64_t value) {
  uint64_t digits = 0;
  for (int i = 0; i < 8; ++i) {
    digits = (digits << 8) | ('0' + value % 10);
    value /= 10;
  }
  return digits;
}

// Bytes of `chars` equal to the low byte of `c`, a 0xFF mask; none for 0.
constexpr uint64_t Matching(uint64_t chars, uint64_t c) {
  const uint64_t marks = ZeroBytes(chars ^ ((c & 0xFF) * kOnes));
  return (c & 0xFF) != 0 ? (marks >> 7) * 0xFF : 0;
}

// An aligned eight-byte read of a string's word: none reaches past the word
// that holds the terminating NUL, so none touches a page the string does
// not. The host build's address checker would still call the bytes after
// the NUL an overrun, so it does not look here (and the function is then
// not inlined into code it checks).
__attribute__((no_sanitize("address"))) inline uint64_t ReadAlignedWord(const uint8_t* word) {
  uint64_t bytes;
  __builtin_memcpy(&bytes, __builtin_assume_aligned(word, 8), sizeof bytes);
  return bytes;
}

}  // namespace qv::firmware::digits
