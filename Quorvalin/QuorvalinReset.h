// Host tests only: zeroes gTableFileGuid, as in a freshly loaded image.
#pragma once

#include <Uefi.h>

VOID QuorvalinResetForTest (VOID);
