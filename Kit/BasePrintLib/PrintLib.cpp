// PrintLib entry points: argument checks, then the shared formatter.
#include <BuildSettings.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/PrintLib.h>

#include "Kit/BasePrintLib/PrintInternal.h"

// A failed check is reported and the call writes nothing.
#define PRINT_REQUIRE(Expression) \
  do {                            \
    ASSERT (Expression);          \
    if (!(Expression)) {          \
      return 0;                   \
    }                             \
  } while (FALSE)

STATIC UINTN PrintToBuffer (OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *FormatString, IN BASE_LIST Arguments) {
  if (BufferSize == 0) {
    return 0;
  }
  PRINT_REQUIRE (StartOfBuffer != NULL);
  PRINT_REQUIRE (BufferSize <= PcdGet32 (PcdMaximumAsciiStringLength));
  PRINT_REQUIRE (FormatString != NULL);
  PRINT_REQUIRE (AsciiStrnLenS (FormatString, PcdGet32 (PcdMaximumAsciiStringLength) + 1) <= PcdGet32 (PcdMaximumAsciiStringLength));

  PRINT_OUTPUT Output;
  Output.Buffer    = StartOfBuffer;
  Output.Length    = 0;
  Output.MaxLength = BufferSize - 1;
  PrintFormatted (&Output, FormatString, Arguments);
  StartOfBuffer[Output.Length] = '\0';
  return Output.Length;
}

// A VA_LIST of an EFIAPI function points at the arguments' 8-byte slots
// (Microsoft x64 calling convention), which is what a BASE_LIST is.
UINTN EFIAPI AsciiVSPrint (OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *FormatString, IN VA_LIST Marker) {
  return PrintToBuffer (StartOfBuffer, BufferSize, FormatString, (BASE_LIST)Marker);
}

UINTN EFIAPI AsciiBSPrint (OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *FormatString, IN BASE_LIST Marker) {
  return PrintToBuffer (StartOfBuffer, BufferSize, FormatString, Marker);
}

UINTN EFIAPI AsciiSPrint (OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *FormatString, ...) {
  VA_LIST Marker;
  VA_START (Marker, FormatString);
  UINTN Length = AsciiVSPrint (StartOfBuffer, BufferSize, FormatString, Marker);
  VA_END (Marker);
  return Length;
}
