// Guest physical memory as the host sees it: byte copies in and
// out at guest addresses. The processor implements it over its mapped RAM;
// tests use BufferMemory.
#pragma once

#include <Text/HexText.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace qv::emu {

// A guest address that names no RAM. Thrown by GuestMemory and turned into
// a guest fault by whoever runs the guest.
class GuestMemoryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class GuestMemory {
 public:
  virtual ~GuestMemory() = default;
  virtual void Read(uint64_t address, std::span<uint8_t> out) = 0;
  virtual void Write(uint64_t address, std::span<const uint8_t> in) = 0;

  template <class T>
  T Load(uint64_t address) {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    Read(address, {reinterpret_cast<uint8_t*>(&value), sizeof value});
    return value;
  }

  template <class T>
  void Store(uint64_t address, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    Write(address, {reinterpret_cast<const uint8_t*>(&value), sizeof value});
  }

  std::vector<uint8_t> ReadBytes(uint64_t address, uint64_t size) {
    if (size > (64u << 20)) {
      throw GuestMemoryError("guest buffer of " + std::to_string(size) + " bytes is implausibly large");
    }
    std::vector<uint8_t> bytes(size);
    Read(address, bytes);
    return bytes;
  }

  void Fill(uint64_t address, uint64_t size, uint8_t value) {
    std::vector<uint8_t> bytes(size, value);
    Write(address, bytes);
  }
};

// RAM in a host buffer at one guest base address.
class BufferMemory : public GuestMemory {
 public:
  BufferMemory(uint64_t base, uint64_t size) : base_(base), bytes_(size) {}

  void Read(uint64_t address, std::span<uint8_t> out) override {
    std::memcpy(out.data(), At(address, out.size()), out.size());
  }
  void Write(uint64_t address, std::span<const uint8_t> in) override {
    std::memcpy(At(address, in.size()), in.data(), in.size());
  }
  uint64_t Base() const { return base_; }
  uint64_t Size() const { return bytes_.size(); }

 private:
  uint8_t* At(uint64_t address, uint64_t size) {
    if (address < base_ || address - base_ > bytes_.size() || size > bytes_.size() - (address - base_)) {
      throw GuestMemoryError("guest address range " + HexAddress(address) + "+" + std::to_string(size) + " is not RAM");
    }
    return bytes_.data() + (address - base_);
  }

  uint64_t base_;
  std::vector<uint8_t> bytes_;
};

}  // namespace qv::emu
