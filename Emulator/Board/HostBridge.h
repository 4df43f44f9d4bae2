// Host bridge 0:0.0: identification, and the board-specific byte at
// configuration offset 0xFC (read only; the driver reads it to choose its
// FIFO handling).
#pragma once

#include <cstdint>

#include "Emulator/Board/PciFunction.h"

namespace qv::emu {

struct HostBridgeState {
  std::uint16_t vendorId = 0;
  std::uint16_t deviceId = 0;
  std::uint8_t registerFC = 0;
};

class HostBridge final : public PciFunction {
 public:
  explicit HostBridge(const HostBridgeState& initial) : state_(initial) {}
  std::uint32_t ReadDword(std::uint16_t offset) const override;
  void WriteDword(std::uint16_t, std::uint32_t, std::uint8_t, std::uint64_t) override {}  // nothing writable

 private:
  HostBridgeState state_;
};

}  // namespace qv::emu
