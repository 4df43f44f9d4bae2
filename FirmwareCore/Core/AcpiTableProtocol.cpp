// The ACPI Table protocol (UEFI 2.10, 20.2), which keeps its own copy of
// each installed table, and the board's Config Database protocol, which
// answers from the scenario's entries.
#include "Firmware.h"

#include <IndustryStandard/Acpi.h>
#include <Protocol/AcpiTable.h>
#include <Protocol/ConfigDatabase.h>

#include "Bytes.h"
#include "Guids.h"
#include "Handles.h"
#include "Pool.h"
#include "ReportChannel.h"
#include "ServiceGate.h"
#include "TableProtection.h"

namespace qv::firmware {

namespace {

EFI_ACPI_TABLE_PROTOCOL mAcpiTable;
BOARD_CONFIG_DATABASE_PROTOCOL mConfigDatabase;
// Slots 0 to mTableCount - 1 are in use, in order of installation; removal closes the gap.
InstalledTable mTables[kMaxInstalledTables];
UINT32 mTableCount;
// Keys are not indexes. They only grow until a reset, so a removed table's key is not given to a
// later one.
UINT64 mNextTableKey = 1;
ConfigEntry mConfig[kMaxConfigEntries];
UINT32 mConfigCount;

// The table's Length field (ACPI 6.5, 5.2.6).
constexpr UINT64 kLengthOffset = 4;
constexpr UINT64 kDescriptionHeaderSize = 36;

EFI_STATUS EFIAPI InstallAcpiTable(EFI_ACPI_TABLE_PROTOCOL* This, VOID* AcpiTableBuffer, UINTN AcpiTableBufferSize,
                                   UINTN* TableKey) {
  QV_SERVICE("InstallAcpiTable");
  if (This != &mAcpiTable || AcpiTableBuffer == nullptr || TableKey == nullptr ||
      AcpiTableBufferSize < kDescriptionHeaderSize) {
    return scope.Return(EFI_INVALID_PARAMETER);
  }
  UINT32 length = 0;
  CopyBytes(&length, static_cast<UINT8*>(AcpiTableBuffer) + kLengthOffset, 4);
  if (length != AcpiTableBufferSize) {
    return scope.Return(EFI_INVALID_PARAMETER);
  }
  if (mTableCount == kMaxInstalledTables) {
    return scope.Return(EFI_OUT_OF_RESOURCES);
  }
  // The protocol's copy is the firmware's, in pages of its own, read-only
  // once published; the caller's buffer stays its own.
  auto* copy = static_cast<UINT8*>(FirmwareTablePages(AcpiTableBufferSize));
  if (copy == nullptr) {
    return scope.Return(EFI_OUT_OF_RESOURCES);
  }
  PublishTable(copy, AcpiTableBuffer, AcpiTableBufferSize);
  mTables[mTableCount++] = InstalledTable{mNextTableKey, copy, AcpiTableBufferSize, scope.Caller()};
  Report(report::Table{mNextTableKey, scope.Caller()}, copy, AcpiTableBufferSize);
  ProtectTable(copy, AcpiTableBufferSize, report::FirmwareTableKind::kAcpiTable, mNextTableKey);
  *TableKey = mNextTableKey++;
  return scope.Return(EFI_SUCCESS);
}

EFI_STATUS EFIAPI UninstallAcpiTable(EFI_ACPI_TABLE_PROTOCOL* This, UINTN TableKey) {
  QV_SERVICE("UninstallAcpiTable");
  if (This != &mAcpiTable) {
    return scope.Return(EFI_INVALID_PARAMETER);
  }
  for (UINT32 i = 0; i < mTableCount; ++i) {
    if (mTables[i].key == TableKey) {
      for (UINT32 k = i + 1; k < mTableCount; ++k) {
        mTables[k - 1] = mTables[k];
      }
      --mTableCount;
      Report(report::TableRemoved{TableKey});
      return scope.Return(EFI_SUCCESS);
    }
  }
  return scope.Return(EFI_NOT_FOUND);
}

EFI_STATUS EFIAPI ConfigDatabaseGet(BOARD_CONFIG_DATABASE_PROTOCOL* This, UINT32 Token, UINT64* Value) {
  QV_SERVICE("ConfigDatabaseGet");
  if (This != &mConfigDatabase || Value == nullptr) {
    return scope.Return(EFI_INVALID_PARAMETER);
  }
  // The first entry with the token wins if there are duplicates. When none matches, the caller's
  // value is left untouched.
  for (UINT32 i = 0; i < mConfigCount; ++i) {
    if (mConfig[i].token == Token) {
      *Value = mConfig[i].value;
      return scope.Return(EFI_SUCCESS);
    }
  }
  return scope.Return(EFI_NOT_FOUND);
}

// The handle starts out null on each call, so the two protocols here do not share one.
bool InstallOnNewHandle(const EFI_GUID& guid, VOID* interface) {
  EFI_HANDLE handle = nullptr;
  ProtocolEntry entry{guid, interface};
  return InstallProtocols(&handle, &entry, 1);
}

}  // namespace

// The function slots are filled before the interface is published.
bool InstallAcpiTableProtocol() {
  mAcpiTable.InstallAcpiTable = InstallAcpiTable;
  mAcpiTable.UninstallAcpiTable = UninstallAcpiTable;
  return InstallOnNewHandle(guids::kAcpiTableProtocol, &mAcpiTable);
}

// Entries beyond kMaxConfigEntries are dropped. The rest are copied, so the caller's array need
// not outlive the call.
bool InstallConfigDatabaseProtocol(const ConfigEntry* entries, UINT32 count) {
  mConfigCount = count < kMaxConfigEntries ? count : kMaxConfigEntries;
  for (UINT32 i = 0; i < mConfigCount; ++i) {
    mConfig[i] = entries[i];
  }
  mConfigDatabase.Revision = 1;
  mConfigDatabase.Get = ConfigDatabaseGet;
  return InstallOnNewHandle(guids::kConfigDatabaseProtocol, &mConfigDatabase);
}

// Empties the list by its count alone and restarts the keys at 1. The configuration entries are
// not affected.
void ResetAcpiTables() {
  mTableCount = 0;
  mNextTableKey = 1;
}

UINT32 InstalledTableCount() { return mTableCount; }

// The index must be below InstalledTableCount(). The reference names a slot, which may hold a
// different table after an uninstall.
const InstalledTable& InstalledTableAt(UINT32 index) { return mTables[index]; }

}  // namespace qv::firmware
