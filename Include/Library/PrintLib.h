// PrintLib: formatted output into a caller's ASCII buffer.
#pragma once

#include <Uefi.h>
#include <BuildSettings.h>

UINTN EFIAPI AsciiVSPrint (OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *FormatString, IN VA_LIST Marker);
UINTN EFIAPI AsciiBSPrint (OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *FormatString, IN BASE_LIST Marker);
UINTN EFIAPI AsciiSPrint (OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *FormatString, ...);

// TRUE when Format asks only for what this build's formatter carries: with
// PcdPrintAllConversions FALSE, as shipped, "%a", "%d", "%r" and "%%". The
// DEBUG macro checks each of its formats with it at compile time, so no
// message can lose a conversion that the build left out.
constexpr BOOLEAN
PrintFormatSupported (
  IN CONST CHAR8  *Format
  )
{
  if (PcdPrintAllConversions) {
    return TRUE;
  }

  for ( ; *Format != '\0'; Format++) {
    if (*Format == '%') {
      Format++;
      if ((*Format != 'a') && (*Format != 'd') && (*Format != 'r') && (*Format != '%')) {
        return FALSE;
      }
    }
  }

  return TRUE;
}
