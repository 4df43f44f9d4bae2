// The PCI path of the lookup tests, the same as the PCI serial image's:
// root port 0:28.0 forwarding bus 1, I/O 0xE000-0xEFFF and memory
// 0xFE000000-0xFE0FFFFF, with a 16550 at 1:0.0 behind it.
#pragma once

#include <cstdint>

#include "Tests/Library/SerialConsole/PciConfigSpace.h"

namespace qv::test {

inline constexpr PciFunction kBridge{0, 28, 0};
inline constexpr PciFunction kPciUart{1, 0, 0};
inline constexpr std::uint16_t kBridgePmcsr = 0xA4;
inline constexpr std::uint16_t kUartPmcsr = 0x44;

// Both functions present and in D0, decoding off, the bridge's windows as
// above, every BAR of the UART 0.
inline void ScriptTopology(PciConfigSpace& space) {
  space.Add(kBridge);
  space.Set(kBridge, 0x19, 1, 1);       // secondary bus
  space.Set(kBridge, 0x1A, 1, 1);       // subordinate bus
  space.Set(kBridge, 0x1C, 1, 0xE0);    // I/O base 0xE000, 16-bit decode
  space.Set(kBridge, 0x1D, 1, 0xE0);    // I/O limit 0xEFFF
  space.Set(kBridge, 0x20, 2, 0xFE00);  // memory base 0xFE000000
  space.Set(kBridge, 0x22, 2, 0xFE00);  // memory limit 0xFE0FFFFF
  space.Set(kBridge, 0x04, 2, 0x0400);  // interrupts disabled, nothing decoded
  space.Add(kPciUart);
  space.Set(kPciUart, 0x04, 2, 0x0400);
}

}  // namespace qv::test
