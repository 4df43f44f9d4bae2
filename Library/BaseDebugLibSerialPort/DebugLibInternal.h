// Operations of the debug library that the DebugLib interface does not name.
#pragma once

#include <Uefi.h>

// Property bits and build-time level filter live in BuildSettings.h; these
// are the ports and values of the assertion path.
#define ASSERT_SIGNAL_PORT   0xCB0
#define ASSERT_SIGNAL_VALUE  0xD2

// Receives every message of the capture set, formatted, before the level
// filter; Length counts the characters without the terminating null.
VOID EFIAPI CaptureDebugMessage (IN CONST CHAR8 *Message, IN UINTN Length);

// The assertion halt; returns only when a debugger releases it.
VOID EFIAPI CpuDeadLoop (VOID);
