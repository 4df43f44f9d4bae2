// PciLib: PCI configuration access by (bus, device, function, register).
#pragma once

#include <Uefi.h>

// Uses the same bit layout as PCI_EXPRESS_LIB_ADDRESS, so an address fits either library: bus 1,
// device 2, function 1, register 0x44 gives 0x111044.
#define PCI_LIB_ADDRESS(Bus, Device, Function, Register) \
  (((Register) & 0xfff) | (((Function) & 0x07) << 12) | (((Device) & 0x1f) << 15) | (((Bus) & 0xff) << 20))

UINT8  EFIAPI PciRead8 (IN UINTN Address);
UINT16 EFIAPI PciRead16 (IN UINTN Address);
UINT32 EFIAPI PciRead32 (IN UINTN Address);
UINT32 EFIAPI PciWrite32 (IN UINTN Address, IN UINT32 Value);
UINT16 EFIAPI PciOr16 (IN UINTN Address, IN UINT16 OrData);
UINT16 EFIAPI PciAnd16 (IN UINTN Address, IN UINT16 AndData);
