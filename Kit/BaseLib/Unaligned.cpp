// Reads at any byte address. A fixed-size byte copy is the defined way to
// load a value whose address may be unaligned; it compiles to one move.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

UINT16 EFIAPI ReadUnaligned16 (IN CONST UINT16 *Buffer) {
  ASSERT (Buffer != NULL);
  UINT16 Value;
  __builtin_memcpy (&Value, Buffer, sizeof (Value));
  return Value;
}

UINT32 EFIAPI ReadUnaligned32 (IN CONST UINT32 *Buffer) {
  ASSERT (Buffer != NULL);
  UINT32 Value;
  __builtin_memcpy (&Value, Buffer, sizeof (Value));
  return Value;
}

UINT64 EFIAPI ReadUnaligned64 (IN CONST UINT64 *Buffer) {
  ASSERT (Buffer != NULL);
  UINT64 Value;
  __builtin_memcpy (&Value, Buffer, sizeof (Value));
  return Value;
}
