// One 32-bit base address register (PCI Local Bus 3.0, 6.2.5.1): the bits
// below the region's size read as zero, so writing all ones and reading
// back tells software the size.
#pragma once

#include <cstdint>

namespace qv::emu {

class PciBar {
 public:
  PciBar(bool io, std::uint32_t size, std::uint32_t address) : io_(io), size_(size) { Write(address); }

  std::uint32_t Read() const { return address_ | (io_ ? BAR_IO_SPACE : 0); }
  void Write(std::uint32_t value) { address_ = value & ~(size_ - 1) & (io_ ? ~0x3u : ~0xFu); }

  bool Io() const { return io_; }
  std::uint32_t Address() const { return address_; }
  std::uint32_t Size() const { return size_; }

 private:
  static constexpr std::uint32_t BAR_IO_SPACE = 0x1;
  bool io_;
  std::uint32_t size_;
  std::uint32_t address_ = 0;
};

}  // namespace qv::emu
