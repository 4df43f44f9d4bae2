/*
 * Models an index/data register file: a write to the index port picks a register, and data
 * accesses then reach either the shared registers or the bank of the selected logical device. Both
 * selections last until rewritten, so the order of accesses matters. Reset seeds the UART banks
 * from the configuration, and Placement reads whatever the banks hold at that moment.
 */
#include "Emulator/Board/SuperIo.h"

namespace qv::emu {
namespace {

constexpr unsigned PORT_INDEX = 0;
constexpr unsigned PORT_DATA = 1;

constexpr std::uint8_t REG_LOGICAL_DEVICE = 0x07;
constexpr std::uint8_t REG_FIRST_DEVICE = 0x30;
constexpr std::uint8_t REG_ACTIVATE = 0x30;
constexpr std::uint8_t REG_BASE_HIGH = 0x60;
constexpr std::uint8_t REG_BASE_LOW = 0x61;
constexpr std::uint8_t REG_IRQ = 0x70;

constexpr std::uint8_t ACTIVATE_ON = 0x01;

}  // namespace

void SuperIo::Reset() {
  state_ = SuperIoState{};
  // Banks that no UART seeds stay zero and so count as inactive.
  for (unsigned uart = 0; uart < uarts_.size(); ++uart) {
    auto& regs = state_.device[kSuperIoUartLogicalDevice[uart]];
    regs[REG_ACTIVATE] = uarts_[uart].activate;
    regs[REG_BASE_HIGH] = static_cast<std::uint8_t>(uarts_[uart].base >> 8);
    regs[REG_BASE_LOW] = static_cast<std::uint8_t>(uarts_[uart].base & 0xFF);
    regs[REG_IRQ] = uarts_[uart].irq;
  }
}

std::uint8_t SuperIo::Read(unsigned offset) const {
  if (offset == PORT_INDEX) {
    return state_.index;
  }
  if (state_.index == REG_LOGICAL_DEVICE) {
    return state_.logicalDevice;
  }
  if (state_.index < REG_FIRST_DEVICE) {
    return state_.global[state_.index];
  }
  if (state_.logicalDevice >= SuperIoState::kLogicalDevices) {
    return 0xFF;  // no such logical device
  }
  return state_.device[state_.logicalDevice][state_.index];
}

void SuperIo::Write(unsigned offset, std::uint8_t value) {
  if (offset == PORT_INDEX) {
    state_.index = value;
    return;
  }
  if (offset != PORT_DATA) {
    return;
  }
  // Tested before the global range, because 0x07 lies below 0x30 and would otherwise land in
  // global.
  if (state_.index == REG_LOGICAL_DEVICE) {
    state_.logicalDevice = value;
    return;
  }
  if (state_.index < REG_FIRST_DEVICE) {
    state_.global[state_.index] = value;
    return;
  }
  // Indexes below 0x30 have returned by now, so global registers stay writable while a device
  // number of 16 or more is selected.
  if (state_.logicalDevice >= SuperIoState::kLogicalDevices) {
    return;
  }
  state_.device[state_.logicalDevice][state_.index] = value;
}

LogicalDevicePlacement SuperIo::Placement(std::uint8_t logicalDevice) const {
  if (logicalDevice >= SuperIoState::kLogicalDevices) {
    return {};
  }
  const auto& regs = state_.device[logicalDevice];
  return {regs[REG_ACTIVATE] == ACTIVATE_ON,
          static_cast<std::uint16_t>((regs[REG_BASE_HIGH] << 8) | regs[REG_BASE_LOW]), regs[REG_IRQ]};
}

}  // namespace qv::emu
