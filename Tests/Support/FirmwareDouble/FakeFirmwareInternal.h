// Private to the firmware double: the records behind handles and volumes,
// and the EFIAPI functions that the fake's tables point to.
#pragma once

#include "FakeFirmware.h"

#include <Formats/FirmwareVolume.h>

#include <utility>

namespace qv::test {

struct FakeFirmware::VolumeRecord {
  EFI_FIRMWARE_VOLUME2_PROTOCOL protocol{};
  std::size_t index = 0;
  std::vector<std::uint8_t> bytes;          // the volume as built
  qv::formats::FirmwareVolume volume;  // read by the core
  EFI_HANDLE handle = nullptr;
};

// The fake that the callbacks serve; aborts when none is live, since a
// callback without a firmware behind it is a broken test, not a result.
FakeFirmware& LiveFirmware();

struct Services {
  // Fills every member of each table with a stub that fails the test.
  static void FillUnexpected(EFI_BOOT_SERVICES& bs);
  static void FillUnexpected(EFI_RUNTIME_SERVICES& rt);
  static void FillUnexpected(EFI_FIRMWARE_VOLUME2_PROTOCOL& fv);
  static void FillUnexpected(EFI_ACPI_TABLE_PROTOCOL& acpi);
  static void ReportUnexpected(const char* table, const char* member);

  // The record behind a volume's protocol, or nullptr.
  static FakeFirmware::VolumeRecord* FindVolume(FakeFirmware& fw, const EFI_FIRMWARE_VOLUME2_PROTOCOL* This);

  // Boot services.
  static EFI_TPL EFIAPI RaiseTpl(EFI_TPL NewTpl);
  static VOID EFIAPI RestoreTpl(EFI_TPL OldTpl);
  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer);
  static EFI_STATUS EFIAPI FreePool(VOID* Buffer);
  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, EFI_GUID* Protocol, VOID** Interface);
  static EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID* Protocol, VOID* SearchKey,
                                              UINTN* NoHandles, EFI_HANDLE** Buffer);
  static EFI_STATUS EFIAPI LocateProtocol(EFI_GUID* Protocol, VOID* Registration, VOID** Interface);
  static EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE* Handle, ...);
  static EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...);

  // Runtime services.
  static EFI_STATUS EFIAPI GetVariable(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32* Attributes, UINTN* DataSize,
                                       VOID* Data);

  // Firmware Volume 2.
  static EFI_STATUS EFIAPI ReadFile(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL* This, CONST EFI_GUID* NameGuid, VOID** Buffer,
                                    UINTN* BufferSize, EFI_FV_FILETYPE* FoundType,
                                    EFI_FV_FILE_ATTRIBUTES* FileAttributes, UINT32* AuthenticationStatus);
  static EFI_STATUS EFIAPI ReadSection(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL* This, CONST EFI_GUID* NameGuid,
                                       EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID** Buffer,
                                       UINTN* BufferSize, UINT32* AuthenticationStatus);

  // ACPI Table and Config Database.
  static EFI_STATUS EFIAPI InstallAcpiTable(EFI_ACPI_TABLE_PROTOCOL* This, VOID* AcpiTableBuffer,
                                            UINTN AcpiTableBufferSize, UINTN* TableKey);
  static EFI_STATUS EFIAPI ConfigDatabaseGet(BOARD_CONFIG_DATABASE_PROTOCOL* This, UINT32 Token, UINT64* Value);
};

}  // namespace qv::test
