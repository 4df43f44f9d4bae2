// Print-level service. Keeps the module's print level, settles it once from
// the build default, a GUID HOB, the fallback word or CMOS, and lets other
// software read and change it through the Debug Mask protocol installed on
// the image handle.
//
// The constructor runs before the service-table globals are set, so this
// file works only from the system table it is handed and never touches
// gImageHandle, gST, gBS or gRT.
#include <Uefi.h>
#include <BuildSettings.h>
#include <Guid/GenericVariable.h>
#include <Guid/HobList.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugPrintErrorLevelLib.h>
#include <Library/IoLib.h>
#include <Library/PrintLevelLib.h>
#include <Pi/PiHob.h>
#include <Protocol/DebugMask.h>

#include "Library/PrintLevel/PrintLevelInternal.h"

// Bit 63 of the fallback word marks it valid; bits 0-31 are the level.
#define FALLBACK_PRINT_LEVEL_VALID  0x8000000000000000ULL

// RTC/CMOS index and data ports; bit 7 of the index is the NMI-disable
// bit and stays clear.
#define CMOS_INDEX_PORT        0x70
#define CMOS_DATA_PORT         0x71
#define CMOS_INDEX_MASK        0x7F
#define CMOS_PRINT_LEVEL_BASE  0x7A
#define CMOS_PRINT_LEVEL_SIZE  4

UINT32            mCurrentPrintLevel;
BOOLEAN           mPrintLevelSettled;
EFI_SYSTEM_TABLE  *mPrintLevelSystemTable;

STATIC
EFI_STATUS
EFIAPI
GetDebugMask (
  IN EFI_DEBUG_MASK_PROTOCOL  *This,
  IN OUT UINTN                *CurrentDebugMask
  )
{
  if (CurrentDebugMask == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  *CurrentDebugMask = mCurrentPrintLevel;
  return EFI_SUCCESS;
}

STATIC
EFI_STATUS
EFIAPI
SetDebugMask (
  IN EFI_DEBUG_MASK_PROTOCOL  *This,
  IN UINTN                    NewDebugMask
  )
{
  mCurrentPrintLevel = (UINT32)NewDebugMask;
  return EFI_SUCCESS;
}

EFI_DEBUG_MASK_PROTOCOL  mDebugMaskInterface = {
  EFI_DEBUG_MASK_REVISION,
  GetDebugMask,
  SetDebugMask
};

// The VendorTable of the first configuration-table entry that carries the
// HOB list GUID, or NULL.
STATIC
CONST UINT8 *
FindHobList (
  IN CONST EFI_SYSTEM_TABLE  *SystemTable
  )
{
  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; Index++) {
    CONST EFI_CONFIGURATION_TABLE  *Entry = &SystemTable->ConfigurationTable[Index];
    if (CompareGuid (&Entry->VendorGuid, &gEfiHobListGuid)) {
      return (CONST UINT8 *)Entry->VendorTable;
    }
  }

  return nullptr;
}

// Takes the level from the first print-level GUID HOB in list order. A HOB
// shorter than its own generic header cannot be stepped over (HobLength
// covers the whole HOB, PI 1.8 Vol. 3, EFI_HOB_GENERIC_HEADER), so it ends
// the walk.
STATIC
VOID
SettleFromHobList (
  IN CONST UINT8  *Hob
  )
{
  if (Hob == nullptr) {
    return;
  }

  for ( ; ;) {
    CONST EFI_HOB_GENERIC_HEADER  *Header = (CONST EFI_HOB_GENERIC_HEADER *)Hob;
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return;
    }

    if (Header->HobLength < sizeof (EFI_HOB_GENERIC_HEADER)) {
      return;
    }

    if ((Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION) &&
        CompareGuid (&((CONST EFI_HOB_GUID_TYPE *)Hob)->Name, &gEfiGenericVariableGuid))
    {
      // The data's size is not examined: its first 8 bytes always hold the level.
      mCurrentPrintLevel = (UINT32)ReadUnaligned64 ((CONST UINT64 *)(Hob + sizeof (EFI_HOB_GUID_TYPE)));
      mPrintLevelSettled = TRUE;
      return;
    }

    Hob += Header->HobLength;
  }
}

// The four CMOS bytes 0x7A..0x7D form the level, least significant first.
STATIC
UINT32
ReadCmosPrintLevel (
  VOID
  )
{
  UINT32  Level = 0;

  for (UINT32 Index = 0; Index < CMOS_PRINT_LEVEL_SIZE; Index++) {
    IoWrite8 (CMOS_INDEX_PORT, (UINT8)((CMOS_PRINT_LEVEL_BASE + Index) & CMOS_INDEX_MASK));
    Level |= (UINT32)IoRead8 (CMOS_DATA_PORT) << (Index * 8);
  }

  return Level;
}

UINT32
EFIAPI
GetDebugPrintErrorLevel (
  VOID
  )
{
  if (mPrintLevelSystemTable == nullptr) {
    return PcdDebugPrintErrorLevel;
  }

  if (mPrintLevelSettled) {
    return mCurrentPrintLevel;
  }

  // Raising to TPL_HIGH_LEVEL returns the level in force (UEFI 2.10, 7.1).
  EFI_BOOT_SERVICES  *BootServices = mPrintLevelSystemTable->BootServices;
  EFI_TPL            OldTpl        = BootServices->RaiseTPL (TPL_HIGH_LEVEL);
  BootServices->RestoreTPL (OldTpl);

  // Variable services may only be called at TPL_CALLBACK or below
  // (UEFI 2.10, 7.1, TPL restrictions); try again on a later query.
  if (OldTpl > TPL_CALLBACK) {
    return mCurrentPrintLevel;
  }

  // The "EFIDebug" variable is not read: this module never takes its value,
  // whatever the read returns, so the call is left out and the level
  // settles as it would after a failed read.
  mPrintLevelSettled = TRUE;

  if (mCurrentPrintLevel == 0) {
    mCurrentPrintLevel = ReadCmosPrintLevel ();
  }

  return mCurrentPrintLevel;
}

EFI_STATUS
EFIAPI
PrintLevelConstructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  mCurrentPrintLevel = PcdDebugPrintErrorLevel;
  if (mCurrentPrintLevel != 0) {
    mPrintLevelSettled = TRUE;
  } else if (SystemTable->NumberOfTableEntries == 0) {
    if ((PcdFallbackPrintLevel & FALLBACK_PRINT_LEVEL_VALID) != 0) {
      mCurrentPrintLevel = (UINT32)PcdFallbackPrintLevel;
      mPrintLevelSettled = TRUE;
    }
  } else {
    SettleFromHobList (FindHobList (SystemTable));
  }

  mPrintLevelSystemTable = SystemTable;

  EFI_STATUS  Status = SystemTable->BootServices->InstallMultipleProtocolInterfaces (
                                                    &ImageHandle,
                                                    &gEfiDebugMaskProtocolGuid,
                                                    &mDebugMaskInterface,
                                                    NULL
                                                    );

  // Settles an unsettled level now when the task priority level allows.
  GetDebugPrintErrorLevel ();

  return Status;
}

EFI_STATUS
EFIAPI
PrintLevelDestructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  return SystemTable->BootServices->UninstallMultipleProtocolInterfaces (
                                      ImageHandle,
                                      &gEfiDebugMaskProtocolGuid,
                                      &mDebugMaskInterface,
                                      NULL
                                      );
}
