// Reads at any byte address, assembled little-endian byte by byte so no
// alignment is assumed.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

static UINT64 ReadLittleEndian (IN CONST VOID *Buffer, IN UINTN Size) {
  CONST UINT8 *Bytes = (CONST UINT8 *)Buffer;
  UINT64 Value = 0;
  for (UINTN Index = Size; Index > 0; Index--) {
    Value = (Value << 8) | Bytes[Index - 1];
  }
  return Value;
}

UINT16 EFIAPI ReadUnaligned16 (IN CONST UINT16 *Buffer) {
  ASSERT (Buffer != NULL);
  return (UINT16)ReadLittleEndian (Buffer, sizeof (UINT16));
}

UINT32 EFIAPI ReadUnaligned32 (IN CONST UINT32 *Buffer) {
  ASSERT (Buffer != NULL);
  return (UINT32)ReadLittleEndian (Buffer, sizeof (UINT32));
}

UINT64 EFIAPI ReadUnaligned64 (IN CONST UINT64 *Buffer) {
  ASSERT (Buffer != NULL);
  return ReadLittleEndian (Buffer, sizeof (UINT64));
}
