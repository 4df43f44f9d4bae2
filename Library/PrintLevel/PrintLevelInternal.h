// Module state of the print-level service, shared with its host test seam.
#pragma once

#include <Uefi.h>
#include <Protocol/DebugMask.h>

// All zero when the image is loaded.
extern UINT32            mCurrentPrintLevel;
extern BOOLEAN           mPrintLevelSettled;
extern EFI_SYSTEM_TABLE  *mPrintLevelSystemTable;

extern EFI_DEBUG_MASK_PROTOCOL  mDebugMaskInterface;
