// Facts about the board that the device models, scenarios, the sweep and
// the runners share, each written once. They come from the board's
// documentation, not from the driver's build settings, so a mistake in
// one is never shared with the code that checks it.
#pragma once

#include <array>
#include <cstdint>

namespace qv::emu::board {

// The print level in CMOS, bytes 0x7A..0x7D, little-endian.
inline constexpr unsigned kCmosPrintLevelIndex = 0x7A;

template <std::size_t N>
constexpr std::uint32_t CmosPrintLevel(const std::array<std::uint8_t, N>& cmos) {
  std::uint32_t level = 0;
  for (unsigned i = 0; i < 4; ++i) {
    level |= static_cast<std::uint32_t>(cmos[kCmosPrintLevelIndex + i]) << (8 * i);
  }
  return level;
}

template <std::size_t N>
constexpr void SetCmosPrintLevel(std::array<std::uint8_t, N>& cmos, std::uint32_t level) {
  for (unsigned i = 0; i < 4; ++i) {
    cmos[kCmosPrintLevelIndex + i] = static_cast<std::uint8_t>(level >> (8 * i));
  }
}

// Signal ports: a byte port the assertion signal goes to, and a word port.
inline constexpr std::uint16_t kSignalPortByte = 0xCB0;
inline constexpr std::uint16_t kSignalPortWord = 0xE8;
inline constexpr std::uint64_t kAssertionSignal = 0xD2;  // to kSignalPortByte

// The PCI Express enhanced configuration window (PCI Express Base 4.0,
// 7.2.2): 256 MiB, buses 0..255.
inline constexpr std::uint64_t kPciExpressBase = 0x80000000;
inline constexpr std::uint64_t kPciExpressSize = 0x10000000;

// The LPC bridge's decode registers with both UART ranges decoded.
inline constexpr std::uint16_t kLpcDecodeRangesOn = 0x1010;
inline constexpr std::uint16_t kLpcDecodeEnablesOn = 0x340B;

}  // namespace qv::emu::board
