// Reads a fuzzer's input front to back. Past the end every read yields
// zeros, so any byte string decodes to something and seeds stay readable:
// the first bytes of an input decide its first choices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qv::fuzz {

class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  explicit ByteReader(std::span<const std::uint8_t> bytes) : ByteReader(bytes.data(), bytes.size()) {}

  bool Empty() const { return offset_ >= size_; }
  std::size_t Remaining() const { return Empty() ? 0 : size_ - offset_; }

  std::uint8_t U8() { return Empty() ? 0 : data_[offset_++]; }
  std::uint16_t U16() { return static_cast<std::uint16_t>(U8() | (U8() << 8)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(U16()) | (static_cast<std::uint32_t>(U16()) << 16); }
  std::uint64_t U64() { return static_cast<std::uint64_t>(U32()) | (static_cast<std::uint64_t>(U32()) << 32); }

  // A value in [0, count); count must be non-zero.
  std::size_t Below(std::size_t count) { return U8() % count; }

  // Up to `count` bytes (fewer at the end of the input).
  std::span<const std::uint8_t> Bytes(std::size_t count) {
    std::size_t take = count < Remaining() ? count : Remaining();
    std::span<const std::uint8_t> bytes(data_ + offset_, take);
    offset_ += take;
    return bytes;
  }

  // Bytes up to the next `stop` byte (which is consumed, not returned), or
  // to the end of the input.
  std::span<const std::uint8_t> Until(std::uint8_t stop) {
    std::size_t start = offset_;
    while (!Empty() && data_[offset_] != stop) {
      ++offset_;
    }
    std::span<const std::uint8_t> bytes(data_ + start, offset_ - start);
    if (!Empty()) {
      ++offset_;
    }
    return bytes;
  }

  std::span<const std::uint8_t> Rest() { return Bytes(Remaining()); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

}  // namespace qv::fuzz
