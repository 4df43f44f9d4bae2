// CMOS RAM behind index port 0x70 and data port 0x71: 128 bytes. Index bit
// 7 masks NMI and takes no part in the byte's address.
#pragma once

#include <array>
#include <cstdint>

namespace qv::emu {

struct CmosState {
  std::uint8_t index = 0;  // as written, NMI mask bit included
  std::array<std::uint8_t, 128> bytes{};
};

class Cmos {
 public:
  explicit Cmos(const std::array<std::uint8_t, 128>& initial) : initial_(initial) { Reset(); }

  void Reset() { state_ = CmosState{0, initial_}; }
  // offset 0: index port, 1: data port.
  std::uint8_t Read(unsigned offset) const;
  void Write(unsigned offset, std::uint8_t value);

  const CmosState& State() const { return state_; }

 private:
  std::array<std::uint8_t, 128> initial_;
  CmosState state_;
};

}  // namespace qv::emu
