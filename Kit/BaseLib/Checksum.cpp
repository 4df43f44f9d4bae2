// 8-bit sums as ACPI tables use them (ACPI 6.5, 5.2.6: the bytes of a
// table, checksum included, sum to zero).
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

UINT8 EFIAPI CalculateSum8 (IN CONST UINT8 *Buffer, IN UINTN Length) {
  ASSERT (Buffer != NULL);
  ASSERT (Length <= (MAX_ADDRESS - ((UINTN) Buffer) + 1));

  UINT8 Sum = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    Sum = (UINT8)(Sum + Buffer[Index]);
  }
  return Sum;
}

UINT8 EFIAPI CalculateCheckSum8 (IN CONST UINT8 *Buffer, IN UINTN Length) {
  return (UINT8)(0x100 - CalculateSum8 (Buffer, Length));
}
