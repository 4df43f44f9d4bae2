// The configuration side of a PCI 16550 (class 07, subclass 00, interface
// 02): command register, one BAR (I/O or 32-bit memory, size-masked), and
// a power-management capability. The UART registers themselves are a
// Uart16550 that the bus reaches through Decoded().
#pragma once

#include <cstdint>
#include <optional>

#include "Emulator/Board/Board.h"
#include "Emulator/Board/PciBar.h"
#include "Emulator/Board/PciFunction.h"
#include "Emulator/Board/PowerManagement.h"

namespace qv::emu {

struct PciSerialState {
  std::uint16_t command = 0;
  std::uint8_t interruptLine = 0;
};

struct DecodedRegion {
  bool io = false;
  std::uint64_t base = 0;
  std::uint64_t size = 0;
  bool operator==(const DecodedRegion&) const = default;
};

class PciSerial final : public PciFunction {
 public:
  explicit PciSerial(const PciSerialConfig& config);

  std::uint32_t ReadDword(std::uint16_t offset) const override;
  void WriteDword(std::uint16_t offset, std::uint32_t value, std::uint8_t byteEnables, std::uint64_t now) override;
  bool Answers(std::uint64_t now) const override { return power_.Answers(now); }
  // Soft resets so far (D3hot to D0 without No_Soft_Reset): each clears the
  // command register and the BAR here and the UART's registers on the bus.
  unsigned SoftResets() const { return softResets_; }

  // Where the registers answer: only with the BAR's space enabled in the
  // command register, the function in D0 and a non-zero BAR address.
  std::optional<DecodedRegion> Decoded() const;
  // The BAR's region whether or not it decodes (nothing while empty).
  std::optional<DecodedRegion> Placed() const;

  const PciSerialState& State() const { return state_; }
  const PowerManagement& Power() const { return power_; }

 private:
  std::uint16_t BarOffset() const;

  PciSerialConfig config_;
  PciSerialState state_;
  PciBar bar_;
  PowerManagement power_;
  unsigned softResets_ = 0;
};

}  // namespace qv::emu
