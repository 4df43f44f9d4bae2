// The ACPI table set an operating system is handed after the image ran:
// the platform's own tables and every table installed through the ACPI
// Table protocol, under a new XSDT and RSDT and a revision 2 RSDP
// (ACPI 6.5, 5.2.5 to 5.2.8), all in one area the memory map keeps.
#pragma once

#include <Uefi.h>

#include <IndustryStandard/Acpi.h>

#include "Firmware.h"

namespace qv::firmware {

struct OsTableSet {
  UINT64 rsdp = 0;
  UINT64 xsdt = 0;
  UINT64 rsdt = 0;  // 0 when an entry lies above 4 GiB, where the RSDT cannot point
  UINT64 end = 0;   // the first byte past the set in the area
  UINT32 entries = 0;
};

// The platform's root: its RSDP (for the OEM ID) and the header of its
// RSDT or XSDT (for the OEM table fields of ours).
struct PlatformRoot {
  UINT8 oemId[6];
  UINT64 oemTableId;
  UINT32 oemRevision;
};

// Builds the set in `area`: a copy of each installed table, then the XSDT
// (the platform's entries first, in their order, then the copies in
// install order), the RSDT with the same entries, and the RSDP, each
// checksum right. False (and `why` set) when the area is too small or
// there are too many entries.
bool BuildOsTables(const PlatformRoot& root, const UINT64* platformTables, UINT32 platformCount,
                   const InstalledTable* installed, UINT32 installedCount, UINT8* area, UINT64 areaSize,
                   OsTableSet* set, const char** why);

// The byte that makes `length` bytes sum to zero, counting `bytes` as is.
UINT8 AcpiChecksumFor(const UINT8* bytes, UINT64 length);

}  // namespace qv::firmware
