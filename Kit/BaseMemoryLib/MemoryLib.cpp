#include <Library/BaseMemoryLib.h>

VOID *EFIAPI CopyMem (OUT VOID *DestinationBuffer, IN CONST VOID *SourceBuffer, IN UINTN Length) {
  UINT8       *Destination = (UINT8 *)DestinationBuffer;
  CONST UINT8 *Source      = (CONST UINT8 *)SourceBuffer;

  // Copy backwards when the destination starts inside the source, so an
  // overlapping source is read before it is overwritten.
  if (Destination > Source && Destination < Source + Length) {
    while (Length > 0) {
      Length--;
      Destination[Length] = Source[Length];
    }
  } else {
    for (UINTN Index = 0; Index < Length; Index++) {
      Destination[Index] = Source[Index];
    }
  }
  return DestinationBuffer;
}

VOID *EFIAPI SetMem (OUT VOID *Buffer, IN UINTN Length, IN UINT8 Value) {
  UINT8 *Bytes = (UINT8 *)Buffer;
  for (UINTN Index = 0; Index < Length; Index++) {
    Bytes[Index] = Value;
  }
  return Buffer;
}

VOID *EFIAPI ZeroMem (OUT VOID *Buffer, IN UINTN Length) {
  return SetMem (Buffer, Length, 0);
}

// Zero when equal; otherwise the difference of the first differing bytes.
INTN EFIAPI CompareMem (IN CONST VOID *DestinationBuffer, IN CONST VOID *SourceBuffer, IN UINTN Length) {
  CONST UINT8 *Destination = (CONST UINT8 *)DestinationBuffer;
  CONST UINT8 *Source      = (CONST UINT8 *)SourceBuffer;
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Destination[Index] != Source[Index]) {
      return (INTN)Destination[Index] - (INTN)Source[Index];
    }
  }
  return 0;
}
