// The DXE firmware the image runs on: system table, boot and runtime
// services, the HOB list, and the protocols the board's other drivers would
// have installed (Firmware Volume 2 per volume, ACPI Table, Config
// Database). Built for the guest (the firmware binary both machines run)
// and for the host (the firmware double of the driver's unit tests).
#pragma once

#include <Uefi.h>
#include <Formats/FirmwareVolume.h>
#include <Protocol/FirmwareVolume2.h>

#include "Scenario.h"

namespace qv::firmware {

struct PoolBacking;

// Forgets every handle, buffer, count, variable and table: a new run, or a
// new host test. `backing` nullptr means the built-in pool arena.
void ResetFirmware(const PoolBacking* backing = nullptr);

EFI_BOOT_SERVICES* BuildBootServices(UINT32 revision, EFI_TPL entryTpl);
EFI_RUNTIME_SERVICES* BuildRuntimeServices(UINT32 revision);
// The PHIT HOB, the scenario's GUID HOBs, its print-level HOBs and the end
// HOB (PI 1.8 Vol. 3, 5); nullptr when out of memory or a HOB is too long.
VOID* BuildHobList(const Scenario& scenario, UINT64 memoryBottom, UINT64 memoryTop);
EFI_SYSTEM_TABLE* BuildSystemTable(const Scenario& scenario, EFI_BOOT_SERVICES* boot, EFI_RUNTIME_SERVICES* runtime,
                                   VOID* hobList);
// With table guards (TableProtection.h): the configuration table array and
// the tables it points to that the firmware built (the HOB list, the ACPI
// RSDP) become read-only.
void ProtectConfigurationTables(const EFI_SYSTEM_TABLE* systemTable);
// The boot service, on the system table BuildSystemTable made last.
EFI_STATUS EFIAPI InstallConfigurationTable(EFI_GUID* Guid, VOID* Table);

// The task priority level the image left behind.
EFI_TPL CurrentTpl();

// CRC-32 of UEFI table headers and CalculateCrc32 (UEFI 2.10, 4.2.1).
UINT32 Crc32(const VOID* data, UINTN size);

// The variable store behind GetVariable and SetVariable.
bool AddVariable(const VariableSpec& variable);
void ResetVariables();

// Opens the volume with the shared reader and installs its Firmware
// Volume 2 protocol on a new handle. On a bad volume returns false and
// writes the reader's error to `error` (NUL-terminated).
bool InstallVolume(const VOID* bytes, UINT64 size, char* error, UINT64 errorSize);
// The sections of one type in the last file found, in the order its
// instances are counted: each read of an instance would walk every
// section before it again.
struct SectionList {
  static constexpr UINT32 kListed = 16;
  bool valid = false;
  UINT8 type = 0;
  UINT32 count = 0;        // listed, at most kListed
  bool more = false;       // there are more than kListed: later instances are looked for again
  EFI_STATUS after = 0;    // for an instance past the last: EFI_NOT_FOUND, or the walk's error
  struct {
    const UINT8* data;
    UINT64 size;
  } contents[kListed];
};
// An installed volume and the last file its readers found.
struct OpenedVolume {
  formats::FirmwareVolume volume;
  bool lastFound = false;
  UINT64 lastName[2] = {};  // the name asked for, as two words
  formats::FfsFile last;
  SectionList sections;  // of `last`
};
// What ReadFile and ReadSection do once their arguments are checked; pool
// buffers are recorded against `owner` and `caller`.
EFI_STATUS ReadVolumeFile(OpenedVolume& opened, const EFI_GUID& name, VOID** Buffer, UINTN* BufferSize,
                          EFI_FV_FILETYPE* FoundType, EFI_FV_FILE_ATTRIBUTES* FileAttributes, UINT32 owner,
                          UINT64 caller);
EFI_STATUS ReadVolumeSection(OpenedVolume& opened, const EFI_GUID& name, EFI_SECTION_TYPE type, UINTN instance,
                             VOID** Buffer, UINTN* BufferSize, UINT32 owner, UINT64 caller);

bool InstallAcpiTableProtocol();
bool InstallConfigDatabaseProtocol(const ConfigEntry* entries, UINT32 count);
void ResetAcpiTables();

struct InstalledTable {
  UINT64 key;
  const UINT8* bytes;  // the protocol's own copy
  UINT64 size;
  UINT64 caller;       // the image's return address into InstallAcpiTable
};

inline constexpr UINT32 kMaxInstalledTables = 64;

UINT32 InstalledTableCount();
const InstalledTable& InstalledTableAt(UINT32 index);

}  // namespace qv::firmware
