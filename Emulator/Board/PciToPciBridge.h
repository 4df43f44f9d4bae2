// A PCI-to-PCI bridge (type 1 header, PCI-to-PCI Bridge Architecture 1.2,
// 3.2): bus numbers, an I/O window (16- or 32-bit, fixed by the type nibble
// of 0x1C/0x1D), a memory window, the command register and optionally a
// power-management capability. No prefetchable window (it reads 0). The
// bridge holds registers and answers which cycles it forwards; the bus does
// the routing. A soft reset (D3hot to D0 without No_Soft_Reset) returns the
// writable registers to 0, as after power-on: no decoding, no bus numbers,
// windows at 0.
#pragma once

#include <cstdint>

#include "Emulator/Board/Board.h"
#include "Emulator/Board/PciFunction.h"
#include "Emulator/Board/PowerManagement.h"

namespace qv::emu {

struct PciToPciBridgeState {
  std::uint16_t command = 0;
  std::uint8_t primaryBus = 0;
  std::uint8_t secondaryBus = 0;
  std::uint8_t subordinateBus = 0;
  std::uint8_t ioBase = 0;  // bits 7:4 only; the type nibble is ioType
  std::uint8_t ioLimit = 0;
  std::uint8_t ioType = 0;  // 0: 16-bit I/O, 1: 32-bit I/O
  std::uint16_t ioBaseUpper = 0;
  std::uint16_t ioLimitUpper = 0;
  std::uint16_t memoryBase = 0;  // bits 15:4 only
  std::uint16_t memoryLimit = 0;
  std::uint8_t interruptLine = 0;
  std::uint16_t bridgeControl = 0;
};

class PciToPciBridge final : public PciFunction {
 public:
  explicit PciToPciBridge(const PciBridgeConfig& config);

  std::uint32_t ReadDword(std::uint16_t offset) const override;
  void WriteDword(std::uint16_t offset, std::uint32_t value, std::uint8_t byteEnables, std::uint64_t now) override;
  // Neither it nor anything behind it answers while it recovers.
  bool Answers(std::uint64_t now) const override { return power_.Answers(now); }

  std::uint8_t SecondaryBus() const { return state_.secondaryBus; }
  std::uint8_t SubordinateBus() const { return state_.subordinateBus; }
  // A cycle crosses to the secondary side only with its space enabled in
  // the command register, the bridge in D0 and the address in the window.
  bool ForwardsIo(std::uint32_t port) const;
  bool ForwardsMemory(std::uint64_t address) const;

  const PciToPciBridgeState& State() const { return state_; }
  const PowerManagement& Power() const { return power_; }

 private:
  std::uint32_t WritableBits(std::uint16_t offset) const;

  PciBridgeConfig config_;
  PciToPciBridgeState state_;
  PowerManagement power_;
};

}  // namespace qv::emu
