// Protocols of the board's other drivers: one Firmware Volume 2 instance
// per volume module, the ACPI Table protocol and the Config Database
// protocol.
#pragma once

#include <Uefi.h>

namespace qv::loader {

// Opens the volume with the shared reader and installs its Firmware
// Volume 2 protocol on a new handle. On a bad volume returns false and
// writes the reader's error to `error` (NUL-terminated).
bool InstallVolume(const VOID* bytes, UINT64 size, char* error, UINT64 errorSize);

bool InstallAcpiTableProtocol();
bool InstallConfigDatabaseProtocol();

struct InstalledTable {
  UINT64 key;
  const UINT8* bytes;  // the protocol's own copy
  UINT64 size;
};

inline constexpr UINT32 kMaxInstalledTables = 64;

UINT32 InstalledTableCount();
const InstalledTable& InstalledTableAt(UINT32 index);

}  // namespace qv::loader
