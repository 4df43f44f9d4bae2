// The PCI power-management capability (PCI Bus Power Management 1.2, 3): a
// capability header with PMC, and PMCSR four bytes above it, whose bits 1:0
// hold the power state. D1 and D2 are advertised, so every state written is
// taken. No_Soft_Reset (PMCSR bit 3, read-only) is as the board gives it:
// set, a return from D3hot to D0 keeps the function's configuration; clear,
// the function resets its configuration on that transition (5.4.1). After a
// change to D0 the function does not answer until its recovery time has
// passed (5.6.1: 10 ms from D3hot, 200 us from D2).
#pragma once

#include <cstdint>

namespace qv::emu {

class PowerManagement {
 public:
  PowerManagement(std::uint16_t pmcsrOffset, std::uint8_t powerState, bool noSoftReset)
      : pmcsrOffset_(pmcsrOffset), powerState_(powerState & PMCSR_POWER_STATE), noSoftReset_(noSoftReset) {}

  bool Present() const { return pmcsrOffset_ != 0; }
  std::uint8_t CapabilityPointer() const { return Present() ? static_cast<std::uint8_t>(pmcsrOffset_ - 4) : 0; }
  bool Owns(std::uint16_t dwordOffset) const {
    return Present() && (dwordOffset == pmcsrOffset_ - 4 || dwordOffset == pmcsrOffset_);
  }
  std::uint32_t Read(std::uint16_t dwordOffset) const {
    if (dwordOffset == pmcsrOffset_) {
      return (noSoftReset_ ? PMCSR_NO_SOFT_RESET : 0) | powerState_;
    }
    return static_cast<std::uint32_t>(PMC_VALUE) << 16 | PM_CAPABILITY_ID;  // next pointer 0
  }
  // A write at `now` (emulated picoseconds). True when it took the function
  // from D3hot to D0 with No_Soft_Reset clear: the caller resets the
  // function's configuration.
  bool Write(std::uint16_t dwordOffset, std::uint32_t value, std::uint8_t byteEnables, std::uint64_t now) {
    if (dwordOffset != pmcsrOffset_ || !(byteEnables & 1)) {
      return false;
    }
    const std::uint8_t from = powerState_;
    powerState_ = value & PMCSR_POWER_STATE;
    if (powerState_ != D0 || from == D0) {
      return false;
    }
    const std::uint64_t recovery = from == D3HOT ? RECOVERY_FROM_D3HOT_PS : from == D2 ? RECOVERY_FROM_D2_PS : 0;
    readyAt_ = now + recovery;
    return from == D3HOT && !noSoftReset_;
  }

  bool InD0() const { return powerState_ == D0; }
  std::uint8_t PowerState() const { return powerState_; }
  // False until the recovery time of the last change to D0 has passed.
  bool Answers(std::uint64_t now) const { return now >= readyAt_; }

 private:
  static constexpr std::uint32_t PM_CAPABILITY_ID = 0x01;
  static constexpr std::uint16_t PMC_VALUE = 0x0603;  // version 3, D1 and D2 supported
  static constexpr std::uint32_t PMCSR_NO_SOFT_RESET = 0x0008;
  static constexpr std::uint32_t PMCSR_POWER_STATE = 0x0003;
  static constexpr std::uint8_t D0 = 0;
  static constexpr std::uint8_t D2 = 2;
  static constexpr std::uint8_t D3HOT = 3;
  static constexpr std::uint64_t RECOVERY_FROM_D3HOT_PS = 10'000'000'000;  // 10 ms
  static constexpr std::uint64_t RECOVERY_FROM_D2_PS = 200'000'000;        // 200 us

  std::uint16_t pmcsrOffset_;
  std::uint8_t powerState_;
  bool noSoftReset_;
  std::uint64_t readyAt_ = 0;
};

}  // namespace qv::emu
