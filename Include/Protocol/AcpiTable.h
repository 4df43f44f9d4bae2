// ACPI Table protocol (UEFI 2.10, 21.2).
#pragma once

#include <Uefi.h>

// Lets a driver hand ACPI tables to the firmware. The caller locates the interface by this GUID
// and passes a buffer whose size must equal the Length in its table header; the returned TableKey
// is what UninstallAcpiTable later needs.
inline EFI_GUID gEfiAcpiTableProtocolGuid = {
  0xFFE06BDD, 0x6107, 0x46A6, { 0x7B, 0xB2, 0x5A, 0x9C, 0x7E, 0xC5, 0x27, 0x5C }
};

typedef struct _EFI_ACPI_TABLE_PROTOCOL EFI_ACPI_TABLE_PROTOCOL;

typedef EFI_STATUS (EFIAPI *EFI_ACPI_TABLE_INSTALL_ACPI_TABLE)(IN EFI_ACPI_TABLE_PROTOCOL *This, IN VOID *AcpiTableBuffer, IN UINTN AcpiTableBufferSize, OUT UINTN *TableKey);
typedef EFI_STATUS (EFIAPI *EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE)(IN EFI_ACPI_TABLE_PROTOCOL *This, IN UINTN TableKey);

struct _EFI_ACPI_TABLE_PROTOCOL {
  EFI_ACPI_TABLE_INSTALL_ACPI_TABLE      InstallAcpiTable;
  EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE    UninstallAcpiTable;
};

static_assert (offsetof (EFI_ACPI_TABLE_PROTOCOL, InstallAcpiTable) == 0);
