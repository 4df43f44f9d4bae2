#include "Emulator/Board/PciToPciBridge.h"

namespace qv::emu {
namespace {

constexpr std::uint32_t CLASS_PCI_BRIDGE = 0x06040000;  // class 06, subclass 04
constexpr std::uint32_t HEADER_TYPE_BRIDGE = 0x00010000;

// Type 1 header dwords.
constexpr std::uint16_t REG_BUS_NUMBERS = 0x18;    // primary, secondary, subordinate
constexpr std::uint16_t REG_IO_BASE_LIMIT = 0x1C;  // base, limit, secondary status
constexpr std::uint16_t REG_MEMORY_BASE_LIMIT = 0x20;
constexpr std::uint16_t REG_IO_UPPER = 0x30;
constexpr std::uint16_t REG_BRIDGE_CONTROL = 0x3C;  // interrupt line, pin, bridge control

constexpr std::uint16_t COMMAND_WRITABLE = PCI_COMMAND_IO | PCI_COMMAND_MEMORY | PCI_COMMAND_BUS_MASTER;
constexpr std::uint8_t IO_ADDRESS_BITS = 0xF0;
constexpr std::uint8_t IO_TYPE_32 = 0x01;
constexpr std::uint16_t MEMORY_ADDRESS_BITS = 0xFFF0;

}  // namespace

// Gives the bits a guest write may change in each dword. A zero mask makes the merge in WriteDword
// return the old value, so read-only dwords need no handling of their own.
std::uint32_t PciToPciBridge::WritableBits(std::uint16_t offset) const {
  switch (offset) {
    case PCI_COMMAND_STATUS: return COMMAND_WRITABLE;
    case REG_BUS_NUMBERS: return 0x00FFFFFF;    // primary, secondary, subordinate
    case REG_IO_BASE_LIMIT: return 0x0000F0F0;  // address nibbles; the type nibbles are fixed
    case REG_MEMORY_BASE_LIMIT: return 0xFFF0FFF0;
    // Without 32-bit I/O decoding the guest cannot change the upper halves.
    case REG_IO_UPPER: return state_.ioType == IO_TYPE_32 ? 0xFFFFFFFF : 0;
    case REG_BRIDGE_CONTROL: return 0x0FFF00FF;  // interrupt line, bridge control
    default: return 0;
  }
}

PciToPciBridge::PciToPciBridge(const PciBridgeConfig& config)
    : config_(config), power_(config.pmcsrOffset, config.powerState, config.noSoftReset) {
  state_.command = config.command & COMMAND_WRITABLE;
  state_.primaryBus = config.location.bus;
  state_.secondaryBus = config.secondaryBus;
  state_.subordinateBus = config.subordinateBus;
  state_.ioType = config.ioBase & 0x0F;
  state_.ioBase = config.ioBase & IO_ADDRESS_BITS;
  state_.ioLimit = config.ioLimit & IO_ADDRESS_BITS;
  if (state_.ioType == IO_TYPE_32) {
    state_.ioBaseUpper = config.ioBaseUpper;
    state_.ioLimitUpper = config.ioLimitUpper;
  }
  state_.memoryBase = config.memoryBase & MEMORY_ADDRESS_BITS;
  state_.memoryLimit = config.memoryLimit & MEMORY_ADDRESS_BITS;
}

std::uint32_t PciToPciBridge::ReadDword(std::uint16_t offset) const {
  if (power_.Owns(offset)) {
    return power_.Read(offset);
  }
  switch (offset) {
    case PCI_ID: return PciIdDword(config_.vendorId, config_.deviceId);
    case PCI_COMMAND_STATUS: return PciCommandStatusDword(state_.command, power_.Present());
    case PCI_CLASS_REVISION: return CLASS_PCI_BRIDGE;
    case PCI_HEADER_TYPE_DWORD: return HEADER_TYPE_BRIDGE;
    case REG_BUS_NUMBERS:
      return static_cast<std::uint32_t>(state_.subordinateBus) << 16 |
             static_cast<std::uint32_t>(state_.secondaryBus) << 8 | state_.primaryBus;
    case REG_IO_BASE_LIMIT:
      return static_cast<std::uint32_t>(state_.ioLimit | state_.ioType) << 8 | (state_.ioBase | state_.ioType);
    case REG_MEMORY_BASE_LIMIT: return static_cast<std::uint32_t>(state_.memoryLimit) << 16 | state_.memoryBase;
    case REG_IO_UPPER: return static_cast<std::uint32_t>(state_.ioLimitUpper) << 16 | state_.ioBaseUpper;
    case PCI_CAPABILITY_POINTER: return power_.CapabilityPointer();
    case REG_BRIDGE_CONTROL: return static_cast<std::uint32_t>(state_.bridgeControl) << 16 | state_.interruptLine;
    default: return 0;
  }
}

void PciToPciBridge::WriteDword(std::uint16_t offset, std::uint32_t value, std::uint8_t byteEnables,
                                std::uint64_t now) {
  if (power_.Owns(offset)) {
    if (power_.Write(offset, value, byteEnables, now)) {
      PciToPciBridgeState reset;
      reset.primaryBus = 0;
      reset.ioType = state_.ioType;  // hardwired
      state_ = reset;
    }
    return;
  }
  const std::uint32_t merged = MergeConfigBytes(ReadDword(offset), value, byteEnables, WritableBits(offset));
  switch (offset) {
    case PCI_COMMAND_STATUS: state_.command = static_cast<std::uint16_t>(merged); break;
    case REG_BUS_NUMBERS:
      state_.primaryBus = static_cast<std::uint8_t>(merged);
      state_.secondaryBus = static_cast<std::uint8_t>(merged >> 8);
      state_.subordinateBus = static_cast<std::uint8_t>(merged >> 16);
      break;
    case REG_IO_BASE_LIMIT:
      state_.ioBase = static_cast<std::uint8_t>(merged) & IO_ADDRESS_BITS;
      state_.ioLimit = static_cast<std::uint8_t>(merged >> 8) & IO_ADDRESS_BITS;
      break;
    case REG_MEMORY_BASE_LIMIT:
      state_.memoryBase = static_cast<std::uint16_t>(merged);
      state_.memoryLimit = static_cast<std::uint16_t>(merged >> 16);
      break;
    case REG_IO_UPPER:
      state_.ioBaseUpper = static_cast<std::uint16_t>(merged);
      state_.ioLimitUpper = static_cast<std::uint16_t>(merged >> 16);
      break;
    case REG_BRIDGE_CONTROL:
      state_.interruptLine = static_cast<std::uint8_t>(merged);
      state_.bridgeControl = static_cast<std::uint16_t>(merged >> 16);
      break;
    default: break;
  }
}

bool PciToPciBridge::ForwardsIo(std::uint32_t port) const {
  if (!(state_.command & PCI_COMMAND_IO) || !power_.InD0()) {
    return false;
  }
  const std::uint32_t base =
      static_cast<std::uint32_t>(state_.ioBaseUpper) << 16 | static_cast<std::uint32_t>(state_.ioBase) << 8;
  // The low 12 bits count as ones, so the window is made of whole 4 KiB blocks: with zero upper
  // halves, ioBase 0x20 and ioLimit 0x30 cover 0x2000-0x3FFF. A limit below the base matches no
  // port.
  const std::uint32_t limit =
      static_cast<std::uint32_t>(state_.ioLimitUpper) << 16 | static_cast<std::uint32_t>(state_.ioLimit) << 8 | 0xFFF;
  return port >= base && port <= limit;
}

bool PciToPciBridge::ForwardsMemory(std::uint64_t address) const {
  if (!(state_.command & PCI_COMMAND_MEMORY) || !power_.InD0()) {
    return false;
  }
  const std::uint64_t base = static_cast<std::uint64_t>(state_.memoryBase) << 16;
  // The granularity here is 1 MiB: memoryBase and memoryLimit both 0xFE00 cover
  // 0xFE000000-0xFE0FFFFF. Base and limit both zero still cover the first 1 MiB, so an empty
  // window needs a base above its limit.
  const std::uint64_t limit = static_cast<std::uint64_t>(state_.memoryLimit) << 16 | 0xFFFFF;
  return address >= base && address <= limit;
}

}  // namespace qv::emu
