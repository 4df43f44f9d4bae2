/*
 * Routes port and memory accesses to a small board model: PCI configuration, Super I/O, CMOS, two
 * UARTs and signal ports. A UART answers once both the LPC decode register and its Super I/O
 * device place it at its base, so setup has to open the configuration port, then program the
 * device. Accesses that nothing decodes read as all ones, and such writes are dropped.
 */
#include "Tests/Support/UartBus/UartBus.h"

namespace qv::test {
namespace {

using qv::host::Space;

constexpr std::uint64_t kConfigAddressPort = 0xCF8;
constexpr std::uint64_t kConfigDataPort = 0xCFC;
// Mechanism #1 addresses: enable bit, bus 0, device 31, function 1 / 0.
constexpr std::uint32_t kWindowBarAddress = 0x8000F910;
// The ranges sit in the low 16 bits of this register and the enables in the high 16. For example,
// 0x20030010 enables the configuration port and both UARTs, with COM A at 0x3F8 and COM B at
// 0x2F8.
constexpr std::uint32_t kLpcDecodeAddress = 0x8000F880;

constexpr std::uint64_t kSuperIoIndexPort = 0x4E;
constexpr std::uint64_t kSuperIoDataPort = 0x4F;
constexpr std::uint64_t kCmosIndexPort = 0x70;
constexpr std::uint64_t kCmosDataPort = 0x71;
constexpr std::uint64_t kDelayPort = 0x84;
constexpr std::uint64_t kAssertSignalPort = 0xCB0;
constexpr std::uint64_t kLoopStatusPort = 0xE8;

// Ties one UART to everything that must agree before it decodes. The slot's position in kSlots is
// also its index in uarts_.
struct UartSlot {
  std::uint16_t base;
  std::uint8_t logicalDevice;
  std::uint32_t rangeMask;   // field of the decode ranges
  std::uint32_t rangeValue;  // the field's value for `base`
  std::uint32_t enableBit;   // in the decode enables
};

// LPC I/O decode layout: COM A range bits 2:0 (0 = 0x3F8), COM B bits 6:4
// (1 = 0x2F8); enables bit 0 COM A, bit 1 COM B, bit 13 port 0x4E/0x4F.
constexpr UartSlot kSlots[2] = {
    {0x3F8, 3, 0x0007, 0x0000, 0x0001},
    {0x2F8, 2, 0x0070, 0x0010, 0x0002},
};
constexpr std::uint32_t kEnableSuperIoConfig = 0x2000;

// Width is in bytes, so 1 gives 0xFF. Width 8 is handled apart because shifting a 64-bit value by
// 64 is undefined.
constexpr std::uint64_t Ones(unsigned width) { return width >= 8 ? ~0ull : (1ull << (width * 8)) - 1; }

}  // namespace

void UartBus::SetCmosPrintLevel(std::uint32_t level) {
  // Stores the level low byte first in CMOS 0x7A to 0x7D: 0x80000042 puts 0x42 at 0x7A and 0x80 at
  // 0x7D.
  for (unsigned i = 0; i < 4; ++i) {
    SetCmos(static_cast<std::uint8_t>(0x7A + i), static_cast<std::uint8_t>(level >> (8 * i)));
  }
}

bool UartBus::SuperIoDecoded() const { return ((lpcDecode_ >> 16) & kEnableSuperIoConfig) != 0; }

// Returns the UART that answers at the port, or null. The offset is written just on success.
Uart16550 *UartBus::DecodedUart(std::uint64_t port, unsigned &offset) {
  const std::uint32_t ranges = lpcDecode_ & 0xFFFF;
  const std::uint32_t enables = lpcDecode_ >> 16;
  for (std::size_t i = 0; i < 2; ++i) {
    const UartSlot &slot = kSlots[i];
    // Each UART covers eight ports, so 0x3FD falls in the first slot at offset 5, the line status
    // register.
    if (port < slot.base || port >= slot.base + 8u) {
      continue;
    }
    // The enable bit, the range field and the Super I/O device must all agree. The slots do not
    // overlap, so a failed check can end the search.
    if ((enables & slot.enableBit) == 0 || (ranges & slot.rangeMask) != slot.rangeValue ||
        !superIo_.Decodes(slot.logicalDevice, slot.base)) {
      return nullptr;
    }
    offset = static_cast<unsigned>(port - slot.base);
    return &uarts_[i];
  }
  return nullptr;
}

std::uint64_t UartBus::Read(Space space, std::uint64_t address, unsigned width) {
  if (space == Space::Port) {
    return ReadPort(address, width);
  }
  // The window registers are plain storage: DecodedUart goes by lpcDecode_, so writing them does
  // not move or enable a UART.
  if (width == 4 && address == WindowBase() + kDecodeRangesOffset) {
    return windowRanges_;
  }
  if (width == 4 && address == WindowBase() + kDecodeEnablesOffset) {
    return windowEnables_;
  }
  return Ones(width);
}

void UartBus::Write(Space space, std::uint64_t address, unsigned width, std::uint64_t value) {
  if (space == Space::Port) {
    WritePort(address, width, value);
    return;
  }
  if (width == 4 && address == WindowBase() + kDecodeRangesOffset) {
    windowRanges_ = static_cast<std::uint32_t>(value);
  } else if (width == 4 && address == WindowBase() + kDecodeEnablesOffset) {
    windowEnables_ = static_cast<std::uint32_t>(value);
  }
}

std::uint64_t UartBus::ReadPort(std::uint64_t port, unsigned width) {
  if (port == kConfigAddressPort && width == 4) {
    return configAddress_;
  }
  if (port == kConfigDataPort && width == 4) {
    // The whole latched address is compared, so an address without the enable bit reads as all
    // ones.
    if (configAddress_ == kWindowBarAddress) {
      return windowBar_;
    }
    if (configAddress_ == kLpcDecodeAddress) {
      return lpcDecode_;
    }
    return Ones(width);
  }
  // While the port is not decoded, the read falls through to the all ones at the end.
  if (port == kSuperIoDataPort && width == 1 && SuperIoDecoded()) {
    return superIo_.ReadData();
  }
  if (port == kCmosDataPort && width == 1) {
    return cmos_[cmosIndex_];
  }
  if (port == kDelayPort && width == 1) {
    return 0;
  }
  unsigned offset = 0;
  if (width == 1) {
    if (Uart16550 *uart = DecodedUart(port, offset)) {
      return uart->Read(offset);
    }
  }
  return Ones(width);
}

void UartBus::WritePort(std::uint64_t port, unsigned width, std::uint64_t value) {
  if (port == kConfigAddressPort && width == 4) {
    configAddress_ = static_cast<std::uint32_t>(value);
    return;
  }
  if (port == kConfigDataPort && width == 4) {
    // The decode register is the one writable configuration register here; data written for the
    // window BAR or another address is dropped.
    if (configAddress_ == kLpcDecodeAddress) {
      lpcDecode_ = static_cast<std::uint32_t>(value);
    }
    return;
  }
  if ((port == kSuperIoIndexPort || port == kSuperIoDataPort) && width == 1) {
    // Writes before decoding is enabled are swallowed, so the index and the device registers keep
    // their old values.
    if (SuperIoDecoded()) {
      port == kSuperIoIndexPort ? superIo_.WriteIndex(static_cast<std::uint8_t>(value))
                                : superIo_.WriteData(static_cast<std::uint8_t>(value));
    }
    return;
  }
  if (port == kCmosIndexPort && width == 1) {
    // Bit 7 is not part of the CMOS index, so 0xFA and 0x7A select the same byte. The mask also
    // keeps the index within 0 to 127.
    cmosIndex_ = static_cast<std::uint8_t>(value & 0x7F);
    return;
  }
  // Recorded at any width, with the width and the full value, in the order written.
  if (port == kAssertSignalPort || port == kLoopStatusPort) {
    signals_.push_back({port, width, value});
    return;
  }
  unsigned offset = 0;
  // The UART registers are one byte wide, so wider writes to these ports are dropped.
  if (width == 1) {
    if (Uart16550 *uart = DecodedUart(port, offset)) {
      uart->Write(offset, static_cast<std::uint8_t>(value));
    }
  }
}

}  // namespace qv::test
