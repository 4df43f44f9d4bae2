// Host tests only: puts gRT back to null.
#pragma once

#include <Uefi.h>

VOID UefiRuntimeServicesTableLibResetForTest (VOID);
