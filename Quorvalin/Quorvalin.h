// The board ACPI table installer and the helpers it is built from.
#pragma once

#include <Uefi.h>
#include <Protocol/FirmwareVolume2.h>

// Name of the board's table file, copied in by the installer before the
// volume search; all zero until then.
extern EFI_GUID  gTableFileGuid;

EFI_STATUS EFIAPI InstallBoardAcpiTables (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

// The interface of the first volume, in handle order, that holds the file
// named by gTableFileGuid; on an error, *Volume is not to be used.
EFI_STATUS EFIAPI FindTableFileVolume (IN EFI_GUID *ProtocolGuid, OUT EFI_FIRMWARE_VOLUME2_PROTOCOL **Volume);

// Makes the first Size bytes of Table sum to 0 through its Checksum byte.
VOID EFIAPI FixTableChecksum (IN OUT UINT8 *Table, IN UINTN Size);


// Whether a table's Length fits the section that holds it. The planted-fault
// test image (Tests/PlantedFault) trusts Length instead, to give the
// emulator's fuzzer a fault to find; the shipped image never does.
#ifdef QV_PLANTED_FAULT_TRUST_TABLE_LENGTH
#define TABLE_FITS_SECTION(SectionSize, TableSize)  TRUE
#else
#define TABLE_FITS_SECTION(SectionSize, TableSize)  ((SectionSize) >= (TableSize))
#endif
