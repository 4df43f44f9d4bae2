#include "Emulator/Board/PciFunction.h"

namespace qv::emu {

std::uint32_t MergeConfigBytes(std::uint32_t old, std::uint32_t value, std::uint8_t byteEnables,
                               std::uint32_t writable) {
  std::uint32_t mask = 0;
  for (unsigned byte = 0; byte < 4; ++byte) {
    if (byteEnables & (1u << byte)) {
      mask |= 0xFFu << (8 * byte);
    }
  }
  mask &= writable;
  return (old & ~mask) | (value & mask);
}

std::uint32_t PciConfigRead(const PciFunction& function, std::uint16_t offset, unsigned width) {
  const unsigned shift = 8 * (offset & 3);
  if ((offset & 3) + width <= 4) {
    const std::uint32_t dword = function.ReadDword(offset & 0xFFC);
    // Shifting a 32-bit value by 32 is undefined, so width 4 gets its full mask separately.
    const std::uint32_t mask = (width >= 4) ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1);
    return (dword >> shift) & mask;
  }
  std::uint32_t value = 0;
  for (unsigned byte = 0; byte < width; ++byte) {
    // Wraps from 0xFFF to 0x000 within the same function's space.
    const auto at = static_cast<std::uint16_t>((offset + byte) & 0xFFF);
    value |= ((function.ReadDword(at & 0xFFC) >> (8 * (at & 3))) & 0xFF) << (8 * byte);
  }
  return value;
}

void PciConfigWrite(PciFunction& function, std::uint16_t offset, unsigned width, std::uint32_t value,
                    std::uint64_t now) {
  if ((offset & 3) + width <= 4) {
    const unsigned shift = 8 * (offset & 3);
    const auto enables = static_cast<std::uint8_t>(((1u << width) - 1) << (offset & 3));
    function.WriteDword(offset & 0xFFC, value << shift, enables, now);
    return;
  }
  for (unsigned byte = 0; byte < width; ++byte) {
    const auto at = static_cast<std::uint16_t>((offset + byte) & 0xFFF);
    const std::uint32_t part = (value >> (8 * byte)) & 0xFF;
    function.WriteDword(at & 0xFFC, part << (8 * (at & 3)), static_cast<std::uint8_t>(1u << (at & 3)), now);
  }
}

}  // namespace qv::emu
