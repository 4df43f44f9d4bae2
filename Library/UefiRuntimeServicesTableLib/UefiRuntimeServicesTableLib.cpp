// Module global for the runtime services, captured once at start-up.
#include <Library/DebugLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

EFI_RUNTIME_SERVICES  *gRT = nullptr;

EFI_STATUS
EFIAPI
CaptureRuntimeServices (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  // From the argument, not through gST: this capture must not depend on the
  // order of the start-up list.
  gRT = SystemTable->RuntimeServices;
  ASSERT (gRT != NULL);

  return EFI_SUCCESS;
}
