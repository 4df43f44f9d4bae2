// Host-only seam of the print-level service for tests.
#pragma once

#include <Uefi.h>

// Puts the module state back to its loaded-image values (level 0,
// unsettled, no saved system table), so each test starts as a fresh load.
VOID PrintLevelResetForTest (VOID);
