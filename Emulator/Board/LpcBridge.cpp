/*
 * Models the LPC bridge's configuration registers and decides which I/O ports it forwards. One
 * writable dword at offset 0x80 holds both settings, decode ranges in the low half and enables in
 * the high half; everything else reads as a constant or 0. LpcForwards keeps no state and judges a
 * port purely from the two values it is given, so callers pass the current ones.
 */
#include "Emulator/Board/LpcBridge.h"

#include <array>

namespace qv::emu {
namespace {

constexpr std::uint32_t CLASS_ISA_BRIDGE = 0x06010000;       // class 06, subclass 01
constexpr std::uint32_t HEADER_MULTI_FUNCTION = 0x00800000;  // header type 0x80 at 0x0E
constexpr std::uint32_t COMMAND_IO_MEMORY_MASTER = 0x0007;
constexpr std::uint16_t REG_IO_DECODE = 0x80;

constexpr std::array<std::uint16_t, 8> kComBases = {0x3F8, 0x2F8, 0x220, 0x228, 0x238, 0x2E8, 0x338, 0x3E8};
// The last entry, 0, means no parallel range; LpcForwards tests for it so that ports 0..7 are not
// forwarded.
constexpr std::array<std::uint16_t, 4> kParallelBases = {0x378, 0x278, 0x3BC, 0x000};

constexpr std::uint16_t EN_COM_A = 1u << 0;
constexpr std::uint16_t EN_COM_B = 1u << 1;
constexpr std::uint16_t EN_PARALLEL = 1u << 2;
constexpr std::uint16_t EN_FLOPPY = 1u << 3;
constexpr std::uint16_t EN_GAME_LOW = 1u << 8;
constexpr std::uint16_t EN_GAME_HIGH = 1u << 9;
constexpr std::uint16_t EN_KEYBOARD = 1u << 10;
constexpr std::uint16_t EN_MICROCONTROLLER = 1u << 11;
constexpr std::uint16_t EN_CONFIG_2E = 1u << 12;
constexpr std::uint16_t EN_CONFIG_4E = 1u << 13;

// The sum is computed as unsigned int, so it cannot wrap at 16 bits.
bool In(std::uint16_t port, std::uint16_t base, unsigned count) { return port >= base && port < base + count; }

}  // namespace

// Masking the initial values keeps the state to bits a configuration write could also have set.
LpcBridge::LpcBridge(const LpcBridgeState& initial) : state_(initial) {
  state_.decodeRanges &= LPC_RANGES_WRITABLE;
  state_.decodeEnables &= LPC_ENABLES_WRITABLE;
}

std::uint32_t LpcBridge::ReadDword(std::uint16_t offset) const {
  switch (offset) {
    case PCI_ID: return PciIdDword(state_.vendorId, state_.deviceId);
    case PCI_COMMAND_STATUS: return COMMAND_IO_MEMORY_MASTER;
    case PCI_CLASS_REVISION: return CLASS_ISA_BRIDGE;
    case PCI_HEADER_TYPE_DWORD: return HEADER_MULTI_FUNCTION;
    case REG_IO_DECODE: return static_cast<std::uint32_t>(state_.decodeEnables) << 16 | state_.decodeRanges;
    default: return 0;
  }
}

void LpcBridge::WriteDword(std::uint16_t offset, std::uint32_t value, std::uint8_t byteEnables, std::uint64_t) {
  if (offset != REG_IO_DECODE) {
    return;
  }
  const std::uint32_t writable = static_cast<std::uint32_t>(LPC_ENABLES_WRITABLE) << 16 | LPC_RANGES_WRITABLE;
  // The merge starts from the current dword, so a write to one half need not disturb the other.
  const std::uint32_t merged = MergeConfigBytes(ReadDword(offset), value, byteEnables, writable);
  state_.decodeRanges = static_cast<std::uint16_t>(merged);
  state_.decodeEnables = static_cast<std::uint16_t>(merged >> 16);
}

bool LpcForwards(std::uint16_t ranges, std::uint16_t enables, std::uint16_t port) {
  // With ranges 0x1010 and enables 0x340B, the COM A field is 0 and selects 0x3F8, the COM B field
  // is 1 and selects 0x2F8, and both enable bits are set.
  if ((enables & EN_COM_A) && In(port, kComBases[ranges & 0x7], 8)) {
    return true;
  }
  if ((enables & EN_COM_B) && In(port, kComBases[(ranges >> 4) & 0x7], 8)) {
    return true;
  }
  const std::uint16_t parallel = kParallelBases[(ranges >> 8) & 0x3];
  if ((enables & EN_PARALLEL) && parallel != 0 && In(port, parallel, 8)) {
    return true;
  }
  const std::uint16_t floppy = (ranges & 0x1000) ? 0x370 : 0x3F0;
  // The floppy range skips base + 6: with ranges bit 12 set, 0x370..0x375 and 0x377 are forwarded
  // but 0x376 is not.
  if ((enables & EN_FLOPPY) && (In(port, floppy, 6) || port == floppy + 7)) {
    return true;
  }
  if ((enables & EN_GAME_LOW) && In(port, 0x200, 8)) {
    return true;
  }
  if ((enables & EN_GAME_HIGH) && In(port, 0x208, 8)) {
    return true;
  }
  if ((enables & EN_KEYBOARD) && (port == 0x60 || port == 0x64)) {
    return true;
  }
  if ((enables & EN_MICROCONTROLLER) && (port == 0x62 || port == 0x66)) {
    return true;
  }
  if ((enables & EN_CONFIG_2E) && (port == 0x2E || port == 0x2F)) {
    return true;
  }
  // This bit gates the Super I/O's configuration pair; without it the guest cannot reach the ports
  // that place the UARTs.
  return (enables & EN_CONFIG_4E) && (port == 0x4E || port == 0x4F);
}

}  // namespace qv::emu
