// The header every ACPI description table begins with (ACPI 6.5, 5.2.6),
// and the root pointer that leads an operating system to them (5.2.5.3).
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

#pragma pack(push, 1)
typedef struct {
  UINT64    Signature;          // "RSD PTR "
  UINT8     Checksum;           // over the first 20 bytes (the ACPI 1.0 part)
  UINT8     OemId[6];
  UINT8     Revision;           // 0 for ACPI 1.0 (RSDT only), 2 from ACPI 2.0
  UINT32    RsdtAddress;
  UINT32    Length;             // from here on revision 2 only
  UINT64    XsdtAddress;
  UINT8     ExtendedChecksum;   // over all Length bytes
  UINT8     Reserved[3];
} EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER;
#pragma pack(pop)

static_assert (sizeof (EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER) == 36);
static_assert (offsetof (EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, RsdtAddress) == 16);
static_assert (offsetof (EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, XsdtAddress) == 24);

#define EFI_ACPI_ROOT_POINTER_SIGNATURE   0x2052545020445352ull  // "RSD PTR "
#define EFI_ACPI_ROOT_POINTER_V1_LENGTH   20
#define EFI_ACPI_RSDT_SIGNATURE           0x54445352u            // "RSDT"
#define EFI_ACPI_XSDT_SIGNATURE           0x54445358u            // "XSDT"
