// Reads a fuzzer's input front to back; past its end every read gives
// zeros, so any byte string is a whole input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qv::emu::fuzz {

class InputReader {
 public:
  explicit InputReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  uint8_t U8() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint32_t U32() { return U16() | (static_cast<uint32_t>(U16()) << 16); }
  uint64_t U64() { return U32() | (static_cast<uint64_t>(U32()) << 32); }
  bool Bit(uint8_t flags, unsigned bit) const { return ((flags >> bit) & 1) != 0; }

  // `count` bytes, zeros where the input has ended.
  std::vector<uint8_t> Bytes(size_t count) {
    std::vector<uint8_t> out(count);
    for (uint8_t& b : out) b = U8();
    return out;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

}  // namespace qv::emu::fuzz
