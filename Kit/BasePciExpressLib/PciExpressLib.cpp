// Configuration access through the enhanced configuration window: function
// (bus, device, function) has its 4 KiB of registers at
// PcdPciExpressBaseAddress + (bus << 20 | device << 15 | function << 12)
// (PCI Express Base 5.0, 7.2.2). Each call is one IoLib access.
#include <BuildSettings.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/PciExpressLib.h>

// An address has 28 bits: 8 bus, 5 device, 3 function, 12 register.
#define ASSERT_INVALID_PCI_ADDRESS(A)  ASSERT (((A) & ~0xfffffff) == 0)

// Checks Address and gives its place in the window; one check site for
// every operation keeps the image small.
STATIC UINTN PciExpressWindowAddress (IN UINTN Address) {
  ASSERT_INVALID_PCI_ADDRESS (Address);
  return (UINTN)PcdPciExpressBaseAddress + Address;
}

UINT8 EFIAPI PciExpressRead8 (IN UINTN Address) {
  return MmioRead8 (PciExpressWindowAddress (Address));
}

UINT16 EFIAPI PciExpressRead16 (IN UINTN Address) {
  return MmioRead16 (PciExpressWindowAddress (Address));
}

UINT32 EFIAPI PciExpressRead32 (IN UINTN Address) {
  return MmioRead32 (PciExpressWindowAddress (Address));
}

UINT32 EFIAPI PciExpressWrite32 (IN UINTN Address, IN UINT32 Value) {
  return MmioWrite32 (PciExpressWindowAddress (Address), Value);
}

UINT16 EFIAPI PciExpressOr16 (IN UINTN Address, IN UINT16 OrData) {
  return MmioOr16 (PciExpressWindowAddress (Address), OrData);
}

UINT16 EFIAPI PciExpressAnd16 (IN UINTN Address, IN UINT16 AndData) {
  return MmioAnd16 (PciExpressWindowAddress (Address), AndData);
}
