// The capture hook. It keeps nothing in this driver; it sits in its own
// file so that every capture stays a real call that a debugger (or a host
// test) can see.
#include <Uefi.h>

#include "Library/BaseDebugLibSerialPort/DebugLibHostSeams.h"
#include "Library/BaseDebugLibSerialPort/DebugLibInternal.h"

VOID
EFIAPI
CaptureDebugMessage (
  IN CONST CHAR8  *Message,
  IN UINTN        Length
  )
{
  HOST_CAPTURE_SEAM (Message, Length);
}
