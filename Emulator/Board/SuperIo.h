// The Super I/O's configuration interface: an index/data pair with global
// registers 0x00-0x2F (0x07 selects the logical device) and, per logical
// device, registers 0x30-0xFF (0x30 activate, 0x60/0x61 I/O base, 0x70
// interrupt). It only holds registers; the bus asks where a logical device
// is placed.
#pragma once

#include <array>
#include <cstdint>

#include "Emulator/Board/Board.h"

namespace qv::emu {

struct SuperIoState {
  std::uint8_t index = 0;
  std::uint8_t logicalDevice = 0;
  std::array<std::uint8_t, 0x30> global{};
  static constexpr unsigned kLogicalDevices = 16;
  std::array<std::array<std::uint8_t, 0x100>, kLogicalDevices> device{};
};

struct LogicalDevicePlacement {
  bool active = false;
  std::uint16_t base = 0;
  std::uint8_t irq = 0;
};

class SuperIo {
 public:
  explicit SuperIo(const std::array<SuperIoDeviceConfig, 2>& uarts) : uarts_(uarts) { Reset(); }

  void Reset();
  // offset 0: index port, 1: data port.
  std::uint8_t Read(unsigned offset) const;
  void Write(unsigned offset, std::uint8_t value);

  // A device counts as active only when its activate register holds exactly
  // 0x01; other values with bit 0 set (0x81, 0x03) do not. That is what the
  // driver's bring-up assumes about this part.
  LogicalDevicePlacement Placement(std::uint8_t logicalDevice) const;

  const SuperIoState& State() const { return state_; }

 private:
  std::array<SuperIoDeviceConfig, 2> uarts_;
  SuperIoState state_;
};

}  // namespace qv::emu
