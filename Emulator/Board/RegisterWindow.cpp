/*
 * Answers configuration reads from a small fixed register set and serves byte accesses to the
 * memory window. Window reads and writes both go through CopyAt, which picks the 32-bit copy
 * holding the byte, and take an offset from WindowBase rather than an address. An empty bar
 * changes only the configuration answers and WindowBase; the byte accessors leave that check to
 * their caller.
 */
#include "Emulator/Board/RegisterWindow.h"

namespace qv::emu {
namespace {

constexpr std::uint32_t CLASS_OTHER_MEMORY_CONTROLLER = 0x05800000;  // class 05, subclass 80
constexpr std::uint32_t COMMAND_MEMORY = PCI_COMMAND_MEMORY;
constexpr std::uint16_t REG_BAR0 = 0x10;
constexpr std::uint32_t BAR_ADDRESS_MASK = 0xFFFFFF00;

// The 32-bit copy register that holds a window byte, or null.
template <typename State>
auto CopyAt(State& state, std::uint32_t offset) -> decltype(&state.decodeRangesCopy) {
  // Byte 0xEF2773 is the last of the ranges copy and 0xEF2774 the first of the enables copy.
  if (offset >= kRegisterWindowDecodeRangesCopy && offset < kRegisterWindowDecodeRangesCopy + 4) {
    return &state.decodeRangesCopy;
  }
  if (offset >= kRegisterWindowDecodeEnablesCopy && offset < kRegisterWindowDecodeEnablesCopy + 4) {
    return &state.decodeEnablesCopy;
  }
  return nullptr;
}

}  // namespace

std::uint32_t RegisterWindow::ReadDword(std::uint16_t offset) const {
  if (!state_.bar) {
    return 0xFFFFFFFF;
  }
  switch (offset) {
    case PCI_ID: return PciIdDword(state_.vendorId, state_.deviceId);
    case PCI_COMMAND_STATUS: return COMMAND_MEMORY;
    case PCI_CLASS_REVISION: return CLASS_OTHER_MEMORY_CONTROLLER;
    case REG_BAR0: return *state_.bar;
    default: return 0;
  }
}

std::optional<std::uint64_t> RegisterWindow::WindowBase() const {
  if (!state_.bar) {
    return std::nullopt;
  }
  return *state_.bar & BAR_ADDRESS_MASK;
}

std::uint8_t RegisterWindow::WindowReadByte(std::uint32_t offset) const {
  const std::uint32_t* copy = CopyAt(state_, offset);
  if (copy == nullptr) {
    return 0;
  }
  return static_cast<std::uint8_t>(*copy >> (8 * (offset & 3)));
}

void RegisterWindow::WindowWriteByte(std::uint32_t offset, std::uint8_t value) {
  std::uint32_t* copy = CopyAt(state_, offset);
  if (copy == nullptr) {
    return;
  }
  // Only the addressed byte changes: 0xAB at 0xEF2775 gives shift 8 and lands in bits 15:8 of the
  // enables copy.
  const unsigned shift = 8 * (offset & 3);
  *copy = (*copy & ~(0xFFu << shift)) | (static_cast<std::uint32_t>(value) << shift);
}

}  // namespace qv::emu
