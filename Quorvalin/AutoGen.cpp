// The module's start-up glue: its base name and the start-up and tear-down
// lists of its libraries, in the order the libraries depend on each other.
// The print level and the serial console come first and use no module
// global; the service-table captures follow and set them.
#include <Library/DebugLib.h>
#include <Library/ModuleInfo.h>
#include <Library/PrintLevelLib.h>
#include <Library/SerialPortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Library/UefiRuntimeServicesTableLib.h>

CONST CHAR8  gEfiCallerBaseName[] = "Quorvalin";

VOID
EFIAPI
RunLibraryStartup (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;

  Status = PrintLevelConstructor (ImageHandle, SystemTable);
  ASSERT_EFI_ERROR (Status);

  Status = SerialPortInitialize ();
  ASSERT_RETURN_ERROR (Status);

  Status = CaptureBootServices (ImageHandle, SystemTable);
  ASSERT_EFI_ERROR (Status);

  Status = CaptureRuntimeServices (ImageHandle, SystemTable);
  ASSERT_EFI_ERROR (Status);
}

VOID
EFIAPI
RunLibraryTeardown (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;

  Status = PrintLevelDestructor (ImageHandle, SystemTable);
  ASSERT_EFI_ERROR (Status);
}
