// The PCI power-management capability (PCI Bus Power Management 1.2, 3):
// a capability header with PMC, and PMCSR four bytes above it, whose bits
// 1:0 hold the power state. D1 and D2 are advertised, so every state
// written is taken. No_Soft_Reset is set: a return to D0 keeps the
// function's registers, so software needs no re-initialisation.
#pragma once

#include <cstdint>

namespace qv::emu {

class PowerManagement {
 public:
  PowerManagement(std::uint16_t pmcsrOffset, std::uint8_t powerState)
      : pmcsrOffset_(pmcsrOffset), powerState_(powerState & PMCSR_POWER_STATE) {}

  bool Present() const { return pmcsrOffset_ != 0; }
  std::uint8_t CapabilityPointer() const { return Present() ? static_cast<std::uint8_t>(pmcsrOffset_ - 4) : 0; }
  bool Owns(std::uint16_t dwordOffset) const {
    return Present() && (dwordOffset == pmcsrOffset_ - 4 || dwordOffset == pmcsrOffset_);
  }
  std::uint32_t Read(std::uint16_t dwordOffset) const {
    if (dwordOffset == pmcsrOffset_) {
      return PMCSR_NO_SOFT_RESET | powerState_;
    }
    return static_cast<std::uint32_t>(PMC_VALUE) << 16 | PM_CAPABILITY_ID;  // next pointer 0
  }
  void Write(std::uint16_t dwordOffset, std::uint32_t value, std::uint8_t byteEnables) {
    if (dwordOffset == pmcsrOffset_ && (byteEnables & 1)) {
      powerState_ = value & PMCSR_POWER_STATE;
    }
  }

  bool InD0() const { return powerState_ == 0; }
  std::uint8_t PowerState() const { return powerState_; }

 private:
  static constexpr std::uint32_t PM_CAPABILITY_ID = 0x01;
  static constexpr std::uint16_t PMC_VALUE = 0x0603;  // version 3, D1 and D2 supported
  static constexpr std::uint32_t PMCSR_NO_SOFT_RESET = 0x0008;
  static constexpr std::uint32_t PMCSR_POWER_STATE = 0x0003;

  std::uint16_t pmcsrOffset_;
  std::uint8_t powerState_;
};

}  // namespace qv::emu
