// String lengths: the unbounded one checks the build's maximum length, the
// bounded (...S) ones stop at MaxSize.
#include <BuildSettings.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

UINTN EFIAPI AsciiStrLen (IN CONST CHAR8 *String) {
  ASSERT (String != NULL);

  UINTN Length = 0;
  for (; *String != '\0'; String++, Length++) {
    // A limit of 0 means no limit.
    if (PcdGet32 (PcdMaximumAsciiStringLength) != 0) {
      ASSERT (Length < PcdGet32 (PcdMaximumAsciiStringLength));
    }
  }
  return Length;
}

UINTN EFIAPI AsciiStrnLenS (IN CONST CHAR8 *String, IN UINTN MaxSize) {
  if (String == nullptr || MaxSize == 0) {
    return 0;
  }
  UINTN Length = 0;
  while (Length < MaxSize && String[Length] != '\0') {
    Length++;
  }
  return Length;
}

UINTN EFIAPI StrnLenS (IN CONST CHAR16 *String, IN UINTN MaxSize) {
  if (String == nullptr || MaxSize == 0) {
    return 0;
  }
  UINTN Length = 0;
  while (Length < MaxSize && String[Length] != u'\0') {
    Length++;
  }
  return Length;
}
