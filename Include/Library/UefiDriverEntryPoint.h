// The image entry and the module's start-up glue that it runs.
#pragma once

#include <Uefi.h>

EFI_STATUS EFIAPI DriverImageEntry (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

// Provided by the module's AutoGen.
VOID EFIAPI RunLibraryStartup (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
VOID EFIAPI RunLibraryTeardown (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

// Provided by the module: its one entry function.
EFI_STATUS EFIAPI InstallBoardAcpiTables (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

// Only for a module that declares unload functions. Defined inline beside the
// entry, so an image that registers no handler carries no code for one.
inline EFI_STATUS EFIAPI ImageUnloadHandler (IN EFI_HANDLE ImageHandle);
// Provided by such a module: runs its unload functions.
EFI_STATUS EFIAPI RunModuleUnloadList (IN EFI_HANDLE ImageHandle);
