// Host tests only: puts every module global of the driver spine (gImageHandle,
// gST, gBS, gRT) back to its loaded-image state.
#pragma once

#include <Uefi.h>

VOID DriverEntryPointResetForTest (VOID);
