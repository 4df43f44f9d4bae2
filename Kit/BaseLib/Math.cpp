/*
 * Divides unsigned 64-bit values by nonzero 32-bit ones, storing the remainder only on request.
 */
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

UINT64 EFIAPI DivU64x32Remainder (IN UINT64 Dividend, IN UINT32 Divisor, OUT UINT32 *Remainder OPTIONAL) {
  ASSERT (Divisor != 0);
  if (Remainder != nullptr) {
    *Remainder = (UINT32)(Dividend % Divisor);
  }
  return Dividend / Divisor;
}
