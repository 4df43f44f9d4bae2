// Module globals for the image handle, the system table and the boot
// services, captured once at start-up from the entry's arguments.
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

EFI_HANDLE         gImageHandle = nullptr;
EFI_SYSTEM_TABLE   *gST         = nullptr;
EFI_BOOT_SERVICES  *gBS         = nullptr;

EFI_STATUS
EFIAPI
CaptureBootServices (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  // Each value is stored before it is checked, so a debugger stopped at a
  // failed check sees what the firmware passed.
  gImageHandle = ImageHandle;
  ASSERT (gImageHandle != NULL);

  gST = SystemTable;
  ASSERT (gST != NULL);

  gBS = SystemTable->BootServices;
  ASSERT (gBS != NULL);

  return EFI_SUCCESS;
}
