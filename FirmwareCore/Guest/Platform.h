// The q35 machine set-up that platform firmware would have done before the
// DXE phase: the PCI Express window and the CMOS print-level bytes.
#pragma once

#include <stdint.h>

namespace qv::firmware {

inline constexpr uint64_t kPciExpressBase = 0x80000000;

// Places the 256 MiB PCI Express window at kPciExpressBase through the
// host bridge's PCIEXBAR and returns the vendor/device dword of 0:0.0 read
// through the window (0x29C08086 on q35).
uint32_t PlacePciExpressWindow();
// The window back where the legacy BIOS had it (and its MCFG table says),
// for an operating system that reads those tables.
void RestorePciExpressWindow();

// CMOS bytes 0x7A..0x7D, little-endian.
void WriteCmos(uint8_t index, uint8_t value);
void WriteCmosPrintLevel(uint32_t level);
uint32_t ReadCmosPrintLevel();

}  // namespace qv::firmware
