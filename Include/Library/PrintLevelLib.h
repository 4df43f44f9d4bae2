// Start-up and tear-down of the print-level service.
#pragma once

#include <Uefi.h>

EFI_STATUS EFIAPI PrintLevelConstructor (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI PrintLevelDestructor (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
