// LPC bridge 0:31.0: its I/O decode registers, ranges at 0x80 and enables
// at 0x82 (16 bits each). The bridge only holds them; the bus asks
// LpcForwards() whether a port goes out on the LPC bus.
#pragma once

#include <cstdint>

#include "Emulator/Board/PciFunction.h"

namespace qv::emu {

struct LpcBridgeState {
  std::uint16_t vendorId = 0;
  std::uint16_t deviceId = 0;
  std::uint16_t decodeRanges = 0;   // 0x80
  std::uint16_t decodeEnables = 0;  // 0x82
};

class LpcBridge final : public PciFunction {
 public:
  explicit LpcBridge(const LpcBridgeState& initial);
  std::uint32_t ReadDword(std::uint16_t offset) const override;
  void WriteDword(std::uint16_t offset, std::uint32_t value, std::uint8_t byteEnables, std::uint64_t now) override;

  const LpcBridgeState& State() const { return state_; }

 private:
  LpcBridgeState state_;
};

// Decode layout of 0x80/0x82. Ranges: bits 2:0 COM A, 6:4 COM B (each one
// of 0x3F8, 0x2F8, 0x220, 0x228, 0x238, 0x2E8, 0x338, 0x3E8, eight ports),
// 9:8 parallel port (0x378, 0x278, 0x3BC), bit 12 floppy (0x3F0 or 0x370).
// Enables: bit 0 COM A, 1 COM B, 2 parallel, 3 floppy, 8 0x200-0x207,
// 9 0x208-0x20F, 10 0x60/0x64, 11 0x62/0x66, 12 0x2E/0x2F, 13 0x4E/0x4F.
inline constexpr std::uint16_t LPC_RANGES_WRITABLE = 0x1377;
inline constexpr std::uint16_t LPC_ENABLES_WRITABLE = 0x3F0F;

bool LpcForwards(std::uint16_t ranges, std::uint16_t enables, std::uint16_t port);

}  // namespace qv::emu
