/*
 * Answers configuration reads from fixed header values plus the IDs and board byte given at
 * construction; dwords without a case read as zero.
 */
#include "Emulator/Board/HostBridge.h"

namespace qv::emu {
namespace {

constexpr std::uint32_t CLASS_HOST_BRIDGE = 0x06000000;  // class 06, subclass 00
constexpr std::uint32_t COMMAND_MEMORY_AND_MASTER = PCI_COMMAND_MEMORY | PCI_COMMAND_BUS_MASTER;
constexpr std::uint16_t REG_BOARD_BYTE_DWORD = 0xFC;

}  // namespace

std::uint32_t HostBridge::ReadDword(std::uint16_t offset) const {
  switch (offset) {
    case PCI_ID: return PciIdDword(state_.vendorId, state_.deviceId);
    case PCI_COMMAND_STATUS: return COMMAND_MEMORY_AND_MASTER;
    case PCI_CLASS_REVISION: return CLASS_HOST_BRIDGE;
    // Only the low byte carries data, so 0xFD to 0xFF read zero.
    case REG_BOARD_BYTE_DWORD: return state_.registerFC;
    default: return 0;
  }
}

}  // namespace qv::emu
