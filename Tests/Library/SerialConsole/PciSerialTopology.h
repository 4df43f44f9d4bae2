// The PCI path of the lookup tests, the same as the PCI serial image's:
// root port 0:28.0 forwarding bus 1, I/O 0xE000-0xEFFF and memory
// 0xFE000000-0xFE0FFFFF, with a 16550 at 1:0.0 behind it. The root port
// spans buses 1 to 2: a second bridge at 1:1.0 leads to bus 2, where another
// function sits in the UART's slot, so a lookup that follows the wrong bus
// number finds a different base instead of the UART's.
#pragma once

#include <cstdint>

#include "Tests/Library/SerialConsole/PciConfigSpace.h"

namespace qv::test {

inline constexpr PciFunction kBridge{0, 28, 0};
inline constexpr PciFunction kPciUart{1, 0, 0};
inline constexpr std::uint16_t kBridgePmcsr = 0xA4;
inline constexpr std::uint16_t kUartPmcsr = 0x44;
inline constexpr PciFunction kDownstreamBridge{1, 1, 0};
inline constexpr PciFunction kBusTwoFunction{2, 0, 0};

// Both functions of the path present and in D0, decoding off, the root
// port's windows as above, every BAR of the UART 0.
inline void ScriptTopology(PciConfigSpace& space) {
  space.Add(kBridge);
  space.Set(kBridge, 0x19, 1, 1);       // secondary bus
  space.Set(kBridge, 0x1A, 1, 2);       // subordinate bus: bus 2 lies below too
  space.Set(kBridge, 0x1C, 1, 0xE0);    // I/O base 0xE000, 16-bit decode
  space.Set(kBridge, 0x1D, 1, 0xE0);    // I/O limit 0xEFFF
  space.Set(kBridge, 0x20, 2, 0xFE00);  // memory base 0xFE000000
  space.Set(kBridge, 0x22, 2, 0xFE00);  // memory limit 0xFE0FFFFF
  space.Set(kBridge, 0x04, 2, 0x0400);  // interrupts disabled, nothing decoded
  space.Add(kPciUart);
  space.Set(kPciUart, 0x04, 2, 0x0400);
  space.Add(kDownstreamBridge);
  space.Set(kDownstreamBridge, 0x19, 1, 2);
  space.Set(kDownstreamBridge, 0x1A, 1, 2);
  space.Add(kBusTwoFunction);                       // BARs inside the root port's windows
  space.Set(kBusTwoFunction, 0x10, 4, 0x0000E101);  // I/O 0xE100
  space.Set(kBusTwoFunction, 0x14, 4, 0xFE020000);  // memory 0xFE020000
}

}  // namespace qv::test
