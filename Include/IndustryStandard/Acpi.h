// The header every ACPI description table begins with (ACPI 6.5, 5.2.6).
#pragma once

#include <Base.h>

#pragma pack(push, 1)
// Lays out the 36 bytes that open a table, with Length covering header and body together. Byte
// packing matters because natural alignment of OemTableId would round the size up to 40.
typedef struct {
  UINT32    Signature;
  UINT32    Length;
  UINT8     Revision;
  UINT8     Checksum;
  UINT8     OemId[6];
  UINT64    OemTableId;
  UINT32    OemRevision;
  UINT32    CreatorId;
  UINT32    CreatorRevision;
} EFI_ACPI_DESCRIPTION_HEADER;
#pragma pack(pop)

static_assert (sizeof (EFI_ACPI_DESCRIPTION_HEADER) == 36);
static_assert (offsetof (EFI_ACPI_DESCRIPTION_HEADER, Length) == 4);
static_assert (offsetof (EFI_ACPI_DESCRIPTION_HEADER, Checksum) == 9);
