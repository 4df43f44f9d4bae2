// Hand-off blocks (PI 1.8 Vol. 3, chapter 5).
#pragma once

#include <Uefi/UefiBaseType.h>

// Describes the blocks of the hand-off list. A reader adds HobLength, which includes the header,
// to reach the next block and stops at EFI_HOB_TYPE_END_OF_HOB_LIST. A GUID block of length 32
// carries 32 - 24 = 8 data bytes.
#define EFI_HOB_TYPE_HANDOFF              0x0001
#define EFI_HOB_TYPE_MEMORY_ALLOCATION    0x0002
#define EFI_HOB_TYPE_RESOURCE_DESCRIPTOR  0x0003
#define EFI_HOB_TYPE_GUID_EXTENSION       0x0004
#define EFI_HOB_TYPE_UNUSED               0xFFFE
#define EFI_HOB_TYPE_END_OF_HOB_LIST      0xFFFF

typedef struct {
  UINT16    HobType;
  UINT16    HobLength;
  UINT32    Reserved;
} EFI_HOB_GENERIC_HEADER;

static_assert (sizeof (EFI_HOB_GENERIC_HEADER) == 8);

// The GUID-extension HOB; its data follows the header.
typedef struct {
  EFI_HOB_GENERIC_HEADER    Header;
  EFI_GUID                  Name;
} EFI_HOB_GUID_TYPE;

static_assert (sizeof (EFI_HOB_GUID_TYPE) == 24);
