// Names the print-level GUID HOB and is the vendor GUID of "EFIDebug".
#pragma once

#include <Uefi.h>

inline EFI_GUID gEfiGenericVariableGuid = {
  0x59D1C24F, 0x50F1, 0x401A, { 0xB1, 0x01, 0xF3, 0x3E, 0x0D, 0xAE, 0xD4, 0x43 }
};
