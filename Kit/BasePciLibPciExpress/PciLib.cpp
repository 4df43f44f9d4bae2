// PciLib over PciExpressLib: PCI_LIB_ADDRESS and PCI_EXPRESS_LIB_ADDRESS
// share one layout, so each operation forwards its address unchanged.
#include <Library/PciExpressLib.h>
#include <Library/PciLib.h>

UINT8 EFIAPI PciRead8 (IN UINTN Address) {
  return PciExpressRead8 (Address);
}

UINT16 EFIAPI PciRead16 (IN UINTN Address) {
  return PciExpressRead16 (Address);
}

UINT32 EFIAPI PciRead32 (IN UINTN Address) {
  return PciExpressRead32 (Address);
}

UINT32 EFIAPI PciWrite32 (IN UINTN Address, IN UINT32 Value) {
  return PciExpressWrite32 (Address, Value);
}

UINT16 EFIAPI PciOr16 (IN UINTN Address, IN UINT16 OrData) {
  return PciExpressOr16 (Address, OrData);
}

UINT16 EFIAPI PciAnd16 (IN UINTN Address, IN UINT16 AndData) {
  return PciExpressAnd16 (Address, AndData);
}
