/*
 * Simulates PCI configuration space as plain bytes, one 4 KiB block for each function added. Tests
 * add functions and preset registers with Add and Set, then plug the object in as the bus. Read
 * and Write turn an address in the window back into a function and a register, and share the
 * stored bytes with Set and Get, so a test can inspect what the code under test wrote. Addresses
 * outside the window, and port accesses, pass on to the scripted bus.
 */
#include "Tests/Library/SerialConsole/PciConfigSpace.h"

#include <stdexcept>
#include <tuple>

namespace qv::test {

using qv::host::Access;
using qv::host::Direction;
using qv::host::Space;

// Bus, device and function sit at bits 20, 15 and 12: 0:28.0 starts at 0x800E0000, and register
// 0x10 of 1:0.0 is at 0x80100010.
std::uint64_t PciFunction::At(std::uint16_t reg) const {
  return PciConfigSpace::kWindowBase + (std::uint64_t{bus} << 20) + (std::uint64_t{device} << 15) +
         (std::uint64_t{function} << 12) + reg;
}

bool PciFunction::operator<(const PciFunction& other) const {
  return std::tie(bus, device, function) < std::tie(other.bus, other.device, other.function);
}

// Adding a function a second time clears its registers again.
void PciConfigSpace::Add(const PciFunction& function) { functions_[function].fill(0); }

void PciConfigSpace::Set(const PciFunction& function, std::uint16_t reg, unsigned width, std::uint32_t value) {
  auto found = functions_.find(function);
  // A mistake in a test's set-up throws, unlike an access by the code under test, which gets all
  // ones or is dropped.
  if (found == functions_.end() || reg + width > found->second.size()) {
    throw std::logic_error("PciConfigSpace::Set: no such function or register");
  }
  for (unsigned i = 0; i < width; ++i) {
    // Least significant byte first: 0xE049 in four bytes is stored as 49 E0 00 00, so narrower
    // reads of the same register see the right part.
    found->second[reg + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

std::uint32_t PciConfigSpace::Get(const PciFunction& function, std::uint16_t reg, unsigned width) const {
  auto found = functions_.find(function);
  if (found == functions_.end() || reg + width > found->second.size()) {
    throw std::logic_error("PciConfigSpace::Get: no such function or register");
  }
  std::uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i) {
    value |= std::uint32_t{found->second[reg + i]} << (8 * i);
  }
  return value;
}

// The inverse of PciFunction::At. The caller must have checked that the address is in the window,
// since the subtraction would wrap below it. `reg` is set even when the result is null.
PciConfigSpace::Registers* PciConfigSpace::Find(std::uint64_t address, std::uint16_t& reg) {
  const std::uint64_t offset = address - kWindowBase;
  const PciFunction function{static_cast<std::uint8_t>(offset >> 20), static_cast<std::uint8_t>((offset >> 15) & 0x1F),
                             static_cast<std::uint8_t>((offset >> 12) & 0x07)};
  reg = static_cast<std::uint16_t>(offset & 0xFFF);
  auto found = functions_.find(function);
  return found == functions_.end() ? nullptr : &found->second;
}

std::uint64_t PciConfigSpace::Read(Space space, std::uint64_t address, unsigned width) {
  if (space != Space::Memory || address < kWindowBase || address >= kWindowBase + kWindowSize) {
    return ScriptedBus::Read(space, address, width);
  }
  std::uint16_t reg = 0;
  Registers* registers = Find(address, reg);
  // An access running past the function's 4096 bytes is treated like one to an absent function.
  if (registers == nullptr || reg + width > registers->size()) {
    return ~0ull;
  }
  std::uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) {
    value |= std::uint64_t{(*registers)[reg + i]} << (8 * i);
  }
  return value;
}

void PciConfigSpace::Write(Space space, std::uint64_t address, unsigned width, std::uint64_t value) {
  if (space != Space::Memory || address < kWindowBase || address >= kWindowBase + kWindowSize) {
    ScriptedBus::Write(space, address, width, value);
    return;
  }
  std::uint16_t reg = 0;
  Registers* registers = Find(address, reg);
  if (registers == nullptr || reg + width > registers->size()) {
    return;
  }
  // Every bit is writable; no register has read-only or write-one-to-clear bits.
  for (unsigned i = 0; i < width; ++i) {
    (*registers)[reg + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// Keeps port writes as well as memory writes.
std::vector<Access> WritesOf(const std::vector<Access>& log) {
  std::vector<Access> writes;
  for (const Access& access : log) {
    if (access.direction == Direction::Write) {
      writes.push_back(access);
    }
  }
  return writes;
}

}  // namespace qv::test
