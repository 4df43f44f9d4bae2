#include "Emulator/Board/PciSerial.h"

namespace qv::emu {
namespace {

constexpr std::uint32_t CLASS_SERIAL_16550 = 0x07000200;  // class 07, subclass 00, interface 02
constexpr std::uint16_t REG_BAR0 = 0x10;
constexpr std::uint16_t COMMAND_WRITABLE = PCI_COMMAND_IO | PCI_COMMAND_MEMORY | PCI_COMMAND_BUS_MASTER;
constexpr std::uint32_t INTERRUPT_PIN_A = 0x01;

}  // namespace

PciSerial::PciSerial(const PciSerialConfig& config)
    : config_(config),
      bar_(!config.memoryBar, config.barSize, config.barValue),
      power_(config.pmcsrOffset, config.powerState, config.noSoftReset) {
  state_.command = config.command & COMMAND_WRITABLE;
}

// A barIndex of 2 gives 0x10 + 8 = 0x18, the one dword backed by bar_.
std::uint16_t PciSerial::BarOffset() const { return static_cast<std::uint16_t>(REG_BAR0 + 4 * config_.barIndex); }

std::uint32_t PciSerial::ReadDword(std::uint16_t offset) const {
  if (power_.Owns(offset)) {
    return power_.Read(offset);
  }
  if (offset == BarOffset()) {
    return bar_.Read();
  }
  switch (offset) {
    case PCI_ID: return PciIdDword(config_.vendorId, config_.deviceId);
    case PCI_COMMAND_STATUS: return PciCommandStatusDword(state_.command, power_.Present());
    case PCI_CLASS_REVISION: return CLASS_SERIAL_16550;
    case PCI_CAPABILITY_POINTER: return power_.CapabilityPointer();
    case PCI_INTERRUPT_DWORD: return INTERRUPT_PIN_A << 8 | state_.interruptLine;
    default: return 0;
  }
}

void PciSerial::WriteDword(std::uint16_t offset, std::uint32_t value, std::uint8_t byteEnables, std::uint64_t now) {
  if (power_.Owns(offset)) {
    if (power_.Write(offset, value, byteEnables, now)) {
      state_ = PciSerialState{};
      bar_.Write(0);
      ++softResets_;
    }
    return;
  }
  if (offset == BarOffset()) {
    bar_.Write(MergeConfigBytes(bar_.Read(), value, byteEnables, 0xFFFFFFFF));
    return;
  }
  if (offset == PCI_COMMAND_STATUS) {
    state_.command = static_cast<std::uint16_t>(MergeConfigBytes(state_.command, value, byteEnables, COMMAND_WRITABLE));
    return;
  }
  if (offset == PCI_INTERRUPT_DWORD) {
    state_.interruptLine = static_cast<std::uint8_t>(MergeConfigBytes(state_.interruptLine, value, byteEnables, 0xFF));
  }
}

std::optional<DecodedRegion> PciSerial::Placed() const {
  if (bar_.Address() == 0) {
    return std::nullopt;
  }
  return DecodedRegion{bar_.Io(), bar_.Address(), bar_.Size()};
}

std::optional<DecodedRegion> PciSerial::Decoded() const {
  const std::uint16_t enable = bar_.Io() ? PCI_COMMAND_IO : PCI_COMMAND_MEMORY;
  // Only the enable for the BAR's own space counts: a memory BAR does not decode with just
  // PCI_COMMAND_IO set.
  if (!(state_.command & enable) || !power_.InD0()) {
    return std::nullopt;
  }
  return Placed();
}

}  // namespace qv::emu
