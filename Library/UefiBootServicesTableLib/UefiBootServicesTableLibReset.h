// Host tests only: puts gImageHandle, gST and gBS back to null.
#pragma once

#include <Uefi.h>

VOID UefiBootServicesTableLibResetForTest (VOID);
