// The ACPI Table protocol (UEFI 2.10, 21.2), which keeps its own copy of
// each installed table, and the board's Config Database protocol.
#include "Protocols.h"

#include <IndustryStandard/Acpi.h>
#include <Protocol/AcpiTable.h>
#include <Protocol/ConfigDatabase.h>

#include "Handles.h"
#include "Memory.h"
#include "Pool.h"
#include "Services.h"

namespace qv::loader {

namespace {

// The array holds the installed records in slots 0 to mTableCount - 1, packed without gaps, and
// both services and the accessors below rely on that. Keys start at 1 and only count upwards, so a
// key freed by an uninstall is not handed out again and 0 is not the first key.
EFI_ACPI_TABLE_PROTOCOL mAcpiTable;
BOARD_CONFIG_DATABASE_PROTOCOL mConfigDatabase;
InstalledTable mTables[kMaxInstalledTables];
UINT32 mTableCount;
UINT64 mNextTableKey = 1;

EFI_STATUS EFIAPI InstallAcpiTable(EFI_ACPI_TABLE_PROTOCOL* This, VOID* AcpiTableBuffer, UINTN AcpiTableBufferSize,
                                   UINTN* TableKey) {
  EFI_STATUS status;
  if (EnterService("InstallAcpiTable", &status)) {
    return status;
  }
  if (This != &mAcpiTable || AcpiTableBuffer == nullptr || TableKey == nullptr ||
      AcpiTableBufferSize < sizeof(EFI_ACPI_DESCRIPTION_HEADER)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 length = 0;
  // Length is copied out as bytes because the caller's buffer need not be aligned for a UINT32
  // read. The size check above has already ensured that the whole header is present.
  CopyBytes(&length, static_cast<UINT8*>(AcpiTableBuffer) + offsetof(EFI_ACPI_DESCRIPTION_HEADER, Length), 4);
  if (length != AcpiTableBufferSize) {
    return EFI_INVALID_PARAMETER;
  }
  // Capacity is tested before allocating, so a full array costs no memory.
  if (mTableCount == kMaxInstalledTables) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto* copy = static_cast<UINT8*>(LoaderAllocate(AcpiTableBufferSize, 16));
  if (copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyBytes(copy, AcpiTableBuffer, AcpiTableBufferSize);
  // The record takes the current key, and the next line returns that same key before advancing it:
  // the first install fills slot 0 with key 1 and leaves 2 as the next key.
  mTables[mTableCount++] = InstalledTable{mNextTableKey, copy, AcpiTableBufferSize};
  *TableKey = mNextTableKey++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UninstallAcpiTable(EFI_ACPI_TABLE_PROTOCOL* This, UINTN TableKey) {
  EFI_STATUS status;
  if (EnterService("UninstallAcpiTable", &status)) {
    return status;
  }
  if (This != &mAcpiTable) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINT32 i = 0; i < mTableCount; ++i) {
    if (mTables[i].key == TableKey) {
      // Later records move down one slot, which closes the gap and keeps installation order:
      // removing key 2 from keys 1, 2, 3 copies slot 2 into slot 1 and leaves 1, 3.
      for (UINT32 k = i + 1; k < mTableCount; ++k) {
        mTables[k - 1] = mTables[k];
      }
      --mTableCount;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// The machine model has no board settings: every token is absent.
EFI_STATUS EFIAPI ConfigDatabaseGet(BOARD_CONFIG_DATABASE_PROTOCOL* This, UINT32 Token, UINT64* Value) {
  EFI_STATUS status;
  if (EnterService("ConfigDatabaseGet", &status)) {
    return status;
  }
  if (This != &mConfigDatabase || Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Value stays unwritten, so a caller must supply its own default.
  return EFI_NOT_FOUND;
}

bool InstallOnNewHandle(const EFI_GUID& guid, VOID* interface) {
  EFI_HANDLE handle = nullptr;
  ProtocolEntry entry{guid, interface};
  return InstallProtocols(&handle, &entry, 1);
}

}  // namespace

// The function pointers are set before the interface is published, so a driver that finds the
// protocol can call it at once.
bool InstallAcpiTableProtocol() {
  mAcpiTable.InstallAcpiTable = InstallAcpiTable;
  mAcpiTable.UninstallAcpiTable = UninstallAcpiTable;
  return InstallOnNewHandle(gEfiAcpiTableProtocolGuid, &mAcpiTable);
}

bool InstallConfigDatabaseProtocol() {
  mConfigDatabase.Revision = 1;
  mConfigDatabase.Get = ConfigDatabaseGet;
  return InstallOnNewHandle(gBoardConfigDatabaseProtocolGuid, &mConfigDatabase);
}

UINT32 InstalledTableCount() { return mTableCount; }

// The index must be below InstalledTableCount(); it is not checked here. The reference names a
// slot, not a table, so a later uninstall can put another record behind it.
const InstalledTable& InstalledTableAt(UINT32 index) { return mTables[index]; }

}  // namespace qv::loader
