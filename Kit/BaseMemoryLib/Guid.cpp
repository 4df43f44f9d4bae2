#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>

// Each half of a GUID is compared as one 64-bit value; GUIDs inside
// firmware structures need not be 8-byte aligned.
BOOLEAN EFIAPI CompareGuid (IN CONST GUID *Guid1, IN CONST GUID *Guid2) {
  CONST UINT64 *Left  = (CONST UINT64 *)Guid1;
  CONST UINT64 *Right = (CONST UINT64 *)Guid2;
  return (BOOLEAN)(ReadUnaligned64 (Left) == ReadUnaligned64 (Right) &&
                   ReadUnaligned64 (Left + 1) == ReadUnaligned64 (Right + 1));
}

// A fixed-size move: the compiler makes it two 64-bit loads, then two
// stores, so an overlapping source is read before it is overwritten.
GUID *EFIAPI CopyGuid (OUT GUID *DestinationGuid, IN CONST GUID *SourceGuid) {
  __builtin_memmove (DestinationGuid, SourceGuid, sizeof (GUID));
  return DestinationGuid;
}
