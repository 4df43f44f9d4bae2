// PciExpressLib: configuration access through the memory-mapped window at
// PcdPciExpressBaseAddress (PCI Express Base 5.0, 7.2.2).
#pragma once

#include <Uefi.h>

// Packs a location into an offset with 4 KiB per function. Bus 0, device 0x1F, function 3,
// register 0x10 gives 0xF8000 + 0x3000 + 0x10 = 0xFB010. Fields are masked, so device 0x20 wraps
// to 0.
#define PCI_EXPRESS_LIB_ADDRESS(Bus, Device, Function, Register) \
  (((Register) & 0xfff) | (((Function) & 0x07) << 12) | (((Device) & 0x1f) << 15) | (((Bus) & 0xff) << 20))

UINT8  EFIAPI PciExpressRead8 (IN UINTN Address);
UINT16 EFIAPI PciExpressRead16 (IN UINTN Address);
UINT32 EFIAPI PciExpressRead32 (IN UINTN Address);
UINT32 EFIAPI PciExpressWrite32 (IN UINTN Address, IN UINT32 Value);
UINT16 EFIAPI PciExpressOr16 (IN UINTN Address, IN UINT16 OrData);
UINT16 EFIAPI PciExpressAnd16 (IN UINTN Address, IN UINT16 AndData);
