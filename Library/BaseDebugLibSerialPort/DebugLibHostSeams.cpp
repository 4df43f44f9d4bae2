// Host-only definition of the debug library's test seam.
#include "Library/BaseDebugLibSerialPort/DebugLibHostSeams.h"

void (*gHostCaptureDebugMessageHook)(const CHAR8 *Message, UINTN Length) = nullptr;
