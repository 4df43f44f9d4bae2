// A PCI function's configuration space as the bus sees it: dword reads and
// dword writes with byte enables (PCI Local Bus 3.0, 3.2.2.3). Byte and
// word accesses from either configuration mechanism become one of these.
#pragma once

#include <cstdint>

namespace qv::emu {

class PciFunction {
 public:
  virtual ~PciFunction() = default;
  // offset is dword aligned, 0..0xFFC.
  virtual std::uint32_t ReadDword(std::uint16_t offset) const = 0;
  // byteEnables bit i: byte i of the dword is written; now is the emulated
  // time of the write in picoseconds.
  virtual void WriteDword(std::uint16_t offset, std::uint32_t value, std::uint8_t byteEnables,
                          std::uint64_t now) = 0;
  // False while the function does not answer (it is recovering from a
  // power-state change): reads end without an answer and writes are lost.
  virtual bool Answers(std::uint64_t /*now*/) const { return true; }
};

// Byte, word or dword access at any offset; an access that crosses a
// dword boundary is split into its bytes.
std::uint32_t PciConfigRead(const PciFunction& function, std::uint16_t offset, unsigned width);
void PciConfigWrite(PciFunction& function, std::uint16_t offset, unsigned width, std::uint32_t value,
                    std::uint64_t now);

// The enabled bytes of value replace those of old, but only in the bits
// that writable allows.
std::uint32_t MergeConfigBytes(std::uint32_t old, std::uint32_t value, std::uint8_t byteEnables,
                               std::uint32_t writable);

// Standard header dwords (PCI Local Bus 3.0, 6.1).
inline constexpr std::uint16_t PCI_ID = 0x00;
inline constexpr std::uint16_t PCI_COMMAND_STATUS = 0x04;
inline constexpr std::uint16_t PCI_CLASS_REVISION = 0x08;
inline constexpr std::uint16_t PCI_HEADER_TYPE_DWORD = 0x0C;
inline constexpr std::uint16_t PCI_CAPABILITY_POINTER = 0x34;
inline constexpr std::uint16_t PCI_INTERRUPT_DWORD = 0x3C;

inline constexpr std::uint16_t PCI_COMMAND_IO = 0x0001;
inline constexpr std::uint16_t PCI_COMMAND_MEMORY = 0x0002;
inline constexpr std::uint16_t PCI_COMMAND_BUS_MASTER = 0x0004;
inline constexpr std::uint16_t PCI_STATUS_CAPABILITIES = 0x0010;

inline constexpr std::uint32_t PciIdDword(std::uint16_t vendor, std::uint16_t device) {
  return static_cast<std::uint32_t>(device) << 16 | vendor;
}

// Command in the low half; Status has only Capabilities List, set when the
// function has a capability list.
inline constexpr std::uint32_t PciCommandStatusDword(std::uint16_t command, bool hasCapabilities) {
  return (hasCapabilities ? static_cast<std::uint32_t>(PCI_STATUS_CAPABILITIES) << 16 : 0) | command;
}

}  // namespace qv::emu
