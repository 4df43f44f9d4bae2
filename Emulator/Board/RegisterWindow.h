// Function 0:31.1, the platform controller's register window: a 16 MiB
// memory window placed by BAR0, holding copies of the LPC decode settings
// at +0xEF2770 (ranges) and +0xEF2774 (enables). The rest of the window
// reads 0 and ignores writes. Earlier firmware placed and locked BAR0, so
// writes to it are ignored; its address is BAR0 bits 31:8.
//
// Hidden, the function answers no configuration cycle (all ones, writes
// dropped) and its window is not decoded.
#pragma once

#include <cstdint>
#include <optional>

#include "Emulator/Board/PciFunction.h"

namespace qv::emu {

struct RegisterWindowState {
  std::uint16_t vendorId = 0;
  std::uint16_t deviceId = 0;
  std::optional<std::uint32_t> bar;  // empty: hidden
  std::uint32_t decodeRangesCopy = 0;
  std::uint32_t decodeEnablesCopy = 0;
};

inline constexpr std::uint64_t kRegisterWindowSize = 0x1000000;
inline constexpr std::uint32_t kRegisterWindowDecodeRangesCopy = 0xEF2770;
inline constexpr std::uint32_t kRegisterWindowDecodeEnablesCopy = 0xEF2774;

class RegisterWindow final : public PciFunction {
 public:
  explicit RegisterWindow(const RegisterWindowState& initial) : state_(initial) {}

  std::uint32_t ReadDword(std::uint16_t offset) const override;
  void WriteDword(std::uint16_t, std::uint32_t, std::uint8_t, std::uint64_t) override {}

  // The window's base, or nothing while the function is hidden.
  std::optional<std::uint64_t> WindowBase() const;
  // Byte access at an offset within the window.
  std::uint8_t WindowReadByte(std::uint32_t offset) const;
  void WindowWriteByte(std::uint32_t offset, std::uint8_t value);

  const RegisterWindowState& State() const { return state_; }

 private:
  RegisterWindowState state_;
};

}  // namespace qv::emu
