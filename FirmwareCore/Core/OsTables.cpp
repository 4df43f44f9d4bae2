#include "OsTables.h"

#include "Bytes.h"

namespace qv::firmware {

namespace {

constexpr UINT32 kMaxEntries = 128;
constexpr UINT64 kTableAlignment = 16;  // the RSDP must lie on a 16-byte boundary (ACPI 6.5, 5.2.5.1)
constexpr UINT32 kCreatorId = 0x57465651;  // "QVFW"
constexpr UINT32 kCreatorRevision = 1;
constexpr UINT8 kRootTableRevision = 1;  // the RSDT's and the XSDT's (ACPI 6.5, 5.2.7, 5.2.8)
constexpr UINT8 kRsdpRevision = 2;

UINT64 AlignUp(UINT64 value, UINT64 alignment) { return (value + alignment - 1) & ~(alignment - 1); }

void FillRootHeader(EFI_ACPI_DESCRIPTION_HEADER* header, UINT32 signature, UINT32 length, const PlatformRoot& root) {
  header->Signature = signature;
  header->Length = length;
  header->Revision = kRootTableRevision;
  header->Checksum = 0;
  CopyBytes(header->OemId, root.oemId, sizeof header->OemId);
  header->OemTableId = root.oemTableId;
  header->OemRevision = root.oemRevision;
  header->CreatorId = kCreatorId;
  header->CreatorRevision = kCreatorRevision;
}

}  // namespace

UINT8 AcpiChecksumFor(const UINT8* bytes, UINT64 length) {
  UINT8 sum = 0;
  for (UINT64 i = 0; i < length; ++i) {
    sum = static_cast<UINT8>(sum + bytes[i]);
  }
  return static_cast<UINT8>(0x100 - sum);
}

bool BuildOsTables(const PlatformRoot& root, const UINT64* platformTables, UINT32 platformCount,
                   const InstalledTable* installed, UINT32 installedCount, UINT8* area, UINT64 areaSize,
                   OsTableSet* set, const char** why) {
  UINT32 count = platformCount + installedCount;
  if (platformCount > kMaxEntries || installedCount > kMaxEntries || count > kMaxEntries) {
    *why = "more than 128 tables";
    return false;
  }
  UINT64 entries[kMaxEntries];
  for (UINT32 i = 0; i < platformCount; ++i) {
    entries[i] = platformTables[i];
  }
  const UINT64 base = reinterpret_cast<UINT64>(area);
  UINT64 offset = 0;
  for (UINT32 i = 0; i < installedCount; ++i) {
    if (installed[i].size > areaSize - offset) {
      *why = "the installed tables do not fit the area";
      return false;
    }
    CopyBytes(area + offset, installed[i].bytes, installed[i].size);
    entries[platformCount + i] = base + offset;
    offset = AlignUp(offset + installed[i].size, kTableAlignment);
    if (offset > areaSize) {
      offset = areaSize;
    }
  }
  const UINT32 xsdtLength = sizeof(EFI_ACPI_DESCRIPTION_HEADER) + 8 * count;
  const UINT32 rsdtLength = sizeof(EFI_ACPI_DESCRIPTION_HEADER) + 4 * count;
  const UINT64 xsdtOffset = offset;
  const UINT64 rsdtOffset = AlignUp(xsdtOffset + xsdtLength, kTableAlignment);
  const UINT64 rsdpOffset = AlignUp(rsdtOffset + rsdtLength, kTableAlignment);
  const UINT64 end = rsdpOffset + sizeof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER);
  if (end > areaSize) {
    *why = "the root tables do not fit the area";
    return false;
  }

  bool below4G = base + end <= 0x100000000ull;
  auto* xsdt = reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER*>(area + xsdtOffset);
  FillRootHeader(xsdt, EFI_ACPI_XSDT_SIGNATURE, xsdtLength, root);
  for (UINT32 i = 0; i < count; ++i) {
    CopyBytes(area + xsdtOffset + sizeof(EFI_ACPI_DESCRIPTION_HEADER) + 8 * i, &entries[i], 8);
    below4G = below4G && entries[i] < 0x100000000ull;
  }
  xsdt->Checksum = AcpiChecksumFor(area + xsdtOffset, xsdtLength);

  if (below4G) {
    auto* rsdt = reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER*>(area + rsdtOffset);
    FillRootHeader(rsdt, EFI_ACPI_RSDT_SIGNATURE, rsdtLength, root);
    for (UINT32 i = 0; i < count; ++i) {
      UINT32 entry = static_cast<UINT32>(entries[i]);
      CopyBytes(area + rsdtOffset + sizeof(EFI_ACPI_DESCRIPTION_HEADER) + 4 * i, &entry, 4);
    }
    rsdt->Checksum = AcpiChecksumFor(area + rsdtOffset, rsdtLength);
  }

  auto* rsdp = reinterpret_cast<EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER*>(area + rsdpOffset);
  SetBytes(rsdp, 0, sizeof *rsdp);
  rsdp->Signature = EFI_ACPI_ROOT_POINTER_SIGNATURE;
  CopyBytes(rsdp->OemId, root.oemId, sizeof rsdp->OemId);
  rsdp->Revision = kRsdpRevision;
  rsdp->RsdtAddress = below4G ? static_cast<UINT32>(base + rsdtOffset) : 0;
  rsdp->Length = sizeof *rsdp;
  rsdp->XsdtAddress = base + xsdtOffset;
  rsdp->Checksum = AcpiChecksumFor(area + rsdpOffset, EFI_ACPI_ROOT_POINTER_V1_LENGTH);
  rsdp->ExtendedChecksum = AcpiChecksumFor(area + rsdpOffset, sizeof *rsdp);

  set->rsdp = base + rsdpOffset;
  set->xsdt = base + xsdtOffset;
  set->rsdt = below4G ? base + rsdtOffset : 0;
  set->end = base + end;
  set->entries = count;
  return true;
}

}  // namespace qv::firmware
