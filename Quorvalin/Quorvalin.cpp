// Installs the board's xHCI USB-port ACPI tables. They are stored ready-made
// as the raw sections of one firmware file per board; each section holds one
// table, which gets a fresh checksum and goes to the ACPI Table protocol.
#include <BuildSettings.h>
#include <IndustryStandard/Acpi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/AcpiTable.h>
#include <Protocol/ConfigDatabase.h>
#include <Protocol/FirmwareVolume2.h>

#include "Quorvalin/Quorvalin.h"

// Boards whose table files this driver knows.
#define BOARD_ID_TYPE_14  14
#define BOARD_ID_TYPE_15  15

// A section must hold the header up to and including Checksum (ACPI 6.5,
// 5.2.6: Length at offset 4, Checksum at offset 9) before Length is read.
#define TABLE_FIELDS_SIZE  (offsetof (EFI_ACPI_DESCRIPTION_HEADER, Checksum) + sizeof (UINT8))

STATIC CONST EFI_GUID  mBoard14TableFileGuid = {
  0x0A6A8929, 0xE21C, 0x4293, { 0x88, 0x3B, 0x42, 0x5E, 0xB8, 0x01, 0x3A, 0x2D }
};
STATIC CONST EFI_GUID  mBoard15TableFileGuid = {
  0x0A6A8928, 0xE21B, 0x4292, { 0x88, 0x3B, 0x42, 0x5E, 0xB8, 0x01, 0x3A, 0x2C }
};

EFI_GUID  gTableFileGuid;

VOID
EFIAPI
FixTableChecksum (
  IN OUT UINT8  *Table,
  IN UINTN      Size
  )
{
  Table[offsetof (EFI_ACPI_DESCRIPTION_HEADER, Checksum)] = 0;
  Table[offsetof (EFI_ACPI_DESCRIPTION_HEADER, Checksum)] = CalculateCheckSum8 (Table, Size);
}

EFI_STATUS
EFIAPI
FindTableFileVolume (
  IN  EFI_GUID                       *ProtocolGuid,
  OUT EFI_FIRMWARE_VOLUME2_PROTOCOL  **Volume
  )
{
  EFI_STATUS              Status;
  UINTN                   HandleCount;
  EFI_HANDLE              *HandleBuffer;
  UINTN                   Index;
  UINTN                   Size;
  EFI_FV_FILETYPE         FileType;
  EFI_FV_FILE_ATTRIBUTES  FileAttributes;
  UINT32                  AuthenticationStatus;

  Status = gBS->LocateHandleBuffer (ByProtocol, ProtocolGuid, NULL, &HandleCount, &HandleBuffer);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // A successful search gives at least one handle; should it give none, no
  // volume was found.
  Status = EFI_NOT_FOUND;
  for (Index = 0; Index < HandleCount; Index++) {
    Status = gBS->HandleProtocol (HandleBuffer[Index], ProtocolGuid, (VOID **)Volume);
    ASSERT (!EFI_ERROR (Status));
    if (EFI_ERROR (Status)) {
      // *Volume was not set for this handle: never probe through it.
      continue;
    }

    // A NULL buffer pointer asks for the file's size, type and attributes
    // only (PI 1.8 Vol. 3, 3.4.1.3): nothing is read or allocated.
    Status = (*Volume)->ReadFile (*Volume, &gTableFileGuid, nullptr, &Size, &FileType, &FileAttributes, &AuthenticationStatus);
    if (!EFI_ERROR (Status)) {
      break;
    }
  }

  gBS->FreePool (HandleBuffer);
  return Status;
}

EFI_STATUS
EFIAPI
InstallBoardAcpiTables (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS                      Status;
  EFI_ACPI_TABLE_PROTOCOL         *AcpiTable;
  BOARD_CONFIG_DATABASE_PROTOCOL  *ConfigDatabase;
  EFI_FIRMWARE_VOLUME2_PROTOCOL   *Volume;
  UINTN                           Instance;
  VOID                            *Buffer;
  UINTN                           Size;
  UINT32                          AuthenticationStatus;
  UINTN                           TableSize;
  UINTN                           TableKey;

  Status = gBS->LocateProtocol (&gEfiAcpiTableProtocolGuid, NULL, (VOID **)&AcpiTable);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Error in locating AcpiTable protocol"));
    return Status;
  }

  // Only its presence matters: the board's configuration is in place.
  Status = gBS->LocateProtocol (&gBoardConfigDatabaseProtocolGuid, NULL, (VOID **)&ConfigDatabase);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Error in locating Config Database protocol"));
    return Status;
  }

  if (PcdDefaultBoardId == BOARD_ID_TYPE_15) {
    CopyGuid (&gTableFileGuid, &mBoard15TableFileGuid);
  } else if (PcdDefaultBoardId == BOARD_ID_TYPE_14) {
    CopyGuid (&gTableFileGuid, &mBoard14TableFileGuid);
  } else {
    // An unknown board has no tables to publish; that is not a reason to
    // unload the image.
    DEBUG ((DEBUG_ERROR, "Error in fetching Board type PcdDefaultBoardId"));
    return Status;
  }

  Status = FindTableFileVolume (&gEfiFirmwareVolume2ProtocolGuid, &Volume);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Error in locating USB port XHCI protocol"));
    return Status;
  }

  Status   = EFI_SUCCESS;
  Instance = 0;
  while (!EFI_ERROR (Status)) {
    // A NULL buffer makes the volume allocate one from pool for us.
    Buffer = nullptr;
    Status = Volume->ReadSection (Volume, &gTableFileGuid, EFI_SECTION_RAW, Instance, &Buffer, &Size, &AuthenticationStatus);
    if (EFI_ERROR (Status)) {
      break;
    }

    DEBUG ((DEBUG_INFO, "Reading tables from Storage files"));

    TableKey = 0;
    // A section too short for Length and Checksum has no readable size:
    // treat it as larger than any section, so it is reported and skipped.
    TableSize = MAX_UINTN;
    if (Size >= TABLE_FIELDS_SIZE) {
      TableSize = ((EFI_ACPI_DESCRIPTION_HEADER *)Buffer)->Length;
    }

    ASSERT (Size >= TableSize);
    if (TABLE_FITS_SECTION (Size, TableSize)) {
      FixTableChecksum ((UINT8 *)Buffer, TableSize);
      Status = AcpiTable->InstallAcpiTable (AcpiTable, Buffer, TableSize, &TableKey);
      ASSERT_EFI_ERROR (Status);
    }

    // The protocol keeps its own copy of the table.
    gBS->FreePool (Buffer);
    Instance++;
  }

  return EFI_SUCCESS;
}
