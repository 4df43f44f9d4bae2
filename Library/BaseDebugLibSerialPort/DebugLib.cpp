// DebugLib instance of the driver: formats messages into a stack buffer,
// filters them by the run-time print level and writes them to the serial
// console. Assertion reports are written whatever the level, then signalled
// on the board and followed by a breakpoint or the dead loop.
#include <Uefi.h>
#include <BuildSettings.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/DebugPrintErrorLevelLib.h>
#include <Library/IoLib.h>
#include <Library/ModuleInfo.h>
#include <Library/PrintLib.h>
#include <Library/SerialPortLib.h>

#include "Library/BaseDebugLibSerialPort/DebugLibInternal.h"

// Each message and report is built in one buffer of this size on the stack:
// at most 255 characters and the terminating null.
#define MAX_DEBUG_MESSAGE_LENGTH  256

// Levels whose messages reach CaptureDebugMessage before the level filter.
#define DEBUG_CAPTURE_LEVELS  (DEBUG_ERROR | DEBUG_WARN | DEBUG_INFO)

STATIC
VOID
DebugPrintWorker (
  IN UINTN        ErrorLevel,
  IN CONST CHAR8  *Format,
  IN VA_LIST      VaListMarker
  )
{
  CHAR8    Buffer[MAX_DEBUG_MESSAGE_LENGTH];
  BOOLEAN  Captured;
  UINTN    Length;

  // Without a format there is no text to write: report and drop it.
  if (Format == NULL) {
    ASSERT (Format != NULL);
    return;
  }

  // The marker is consumed at most once, so a message is formatted at most
  // once: before the level test for the capture set, after it otherwise.
  Captured = (BOOLEAN)((ErrorLevel & DEBUG_CAPTURE_LEVELS) != 0);
  if (!Captured && ((ErrorLevel & GetDebugPrintErrorLevel ()) == 0)) {
    return;
  }

  Length = AsciiVSPrint (Buffer, sizeof (Buffer), Format, VaListMarker);
  if (Captured) {
    CaptureDebugMessage (Buffer, Length);
    if ((ErrorLevel & GetDebugPrintErrorLevel ()) == 0) {
      return;
    }
  }

  SerialPortWrite ((UINT8 *)Buffer, AsciiStrLen (Buffer));
}

VOID
EFIAPI
DebugVPrint (
  IN UINTN        ErrorLevel,
  IN CONST CHAR8  *Format,
  IN VA_LIST      VaListMarker
  )
{
  DebugPrintWorker (ErrorLevel, Format, VaListMarker);
}

VOID
EFIAPI
DebugPrint (
  IN UINTN        ErrorLevel,
  IN CONST CHAR8  *Format,
  ...
  )
{
  VA_LIST  Marker;

  VA_START (Marker, Format);
  DebugVPrint (ErrorLevel, Format, Marker);
  VA_END (Marker);
}

VOID
EFIAPI
DebugAssert (
  IN CONST CHAR8  *FileName,
  IN UINTN        LineNumber,
  IN CONST CHAR8  *Description
  )
{
  CHAR8  Buffer[MAX_DEBUG_MESSAGE_LENGTH];

  AsciiSPrint (Buffer, sizeof (Buffer), "ASSERT [%a] %a(%d): %a\n", gEfiCallerBaseName, FileName, LineNumber, Description);

  // The report is written whatever the print level and print property say.
  SerialPortWrite ((UINT8 *)Buffer, AsciiStrLen (Buffer));

  IoWrite8 (ASSERT_SIGNAL_PORT, ASSERT_SIGNAL_VALUE);

  if ((PcdDebugPropertyMask & DEBUG_PROPERTY_ASSERT_BREAKPOINT_ENABLED) != 0) {
    CpuBreakpoint ();
  } else if ((PcdDebugPropertyMask & DEBUG_PROPERTY_ASSERT_DEADLOOP_ENABLED) != 0) {
    CpuDeadLoop ();
  }
}

BOOLEAN
EFIAPI
DebugAssertEnabled (
  VOID
  )
{
  return (BOOLEAN)((PcdDebugPropertyMask & DEBUG_PROPERTY_DEBUG_ASSERT_ENABLED) != 0);
}

BOOLEAN
EFIAPI
DebugPrintEnabled (
  VOID
  )
{
  return (BOOLEAN)((PcdDebugPropertyMask & DEBUG_PROPERTY_DEBUG_PRINT_ENABLED) != 0);
}

BOOLEAN
EFIAPI
DebugPrintLevelEnabled (
  IN CONST UINTN  ErrorLevel
  )
{
  return (BOOLEAN)((ErrorLevel & PcdFixedDebugPrintErrorLevel) != 0);
}
