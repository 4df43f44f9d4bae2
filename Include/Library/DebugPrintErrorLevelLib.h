// The run-time print level that filters DEBUG messages.
#pragma once

#include <Uefi.h>

UINT32 EFIAPI GetDebugPrintErrorLevel (VOID);
