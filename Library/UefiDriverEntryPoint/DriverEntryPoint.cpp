// The image entry: revision gate, library start-up, the module's one entry
// function, and tear-down when that function fails (UEFI 2.10, 7.4: a
// driver that returns an error from its entry point is unloaded).
#include <BuildSettings.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Protocol/LoadedImage.h>

// Runs the module's unload functions and, when they succeed, its tear-down.
// Emitted only when the entry below registers it.
inline
EFI_STATUS
EFIAPI
ImageUnloadHandler (
  IN EFI_HANDLE  ImageHandle
  )
{
  EFI_STATUS  Status;

  Status = RunModuleUnloadList (ImageHandle);
  if (!EFI_ERROR (Status)) {
    RunLibraryTeardown (ImageHandle, gST);
  }

  return Status;
}

EFI_STATUS
EFIAPI
DriverImageEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;

  if constexpr (RequiredUefiRevision != 0) {
    if (SystemTable->Hdr.Revision < RequiredUefiRevision) {
      return EFI_INCOMPATIBLE_VERSION;
    }
  }

  RunLibraryStartup (ImageHandle, SystemTable);

  // Without unload functions the image registers no handler and carries no
  // code for one.
  if constexpr (ModuleUnloadCount != 0) {
    EFI_LOADED_IMAGE_PROTOCOL  *LoadedImage;

    Status = gBS->HandleProtocol (ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&LoadedImage);
    ASSERT_EFI_ERROR (Status);
    // When the assertion returns, LoadedImage was never set: writing
    // through it would corrupt memory, so no handler is registered.
    if (!EFI_ERROR (Status)) {
      LoadedImage->Unload = ImageUnloadHandler;
    }
  }

  Status = InstallBoardAcpiTables (ImageHandle, SystemTable);
  if (EFI_ERROR (Status)) {
    RunLibraryTeardown (ImageHandle, SystemTable);
  }

  return Status;
}
