// Host-only seam of the debug library: lets tests observe the capture hook,
// whose body is empty in the image.
#pragma once

#include <Base.h>

#if defined (QUORVALIN_HOST)
extern "C" {
// Called with each message handed to CaptureDebugMessage.
extern void (*gHostCaptureDebugMessageHook)(const CHAR8 *Message, UINTN Length);
}
#define HOST_CAPTURE_SEAM(Message, Length)                  \
  do {                                                      \
    if (gHostCaptureDebugMessageHook != nullptr) {          \
      gHostCaptureDebugMessageHook (Message, Length);       \
    }                                                       \
  } while (FALSE)
#else
#define HOST_CAPTURE_SEAM(Message, Length)  do { } while (FALSE)
#endif
