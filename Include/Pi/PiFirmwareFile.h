// Firmware file system: file and section headers (PI 1.8 Vol. 3, chapter 2).
#pragma once

#include <Uefi/UefiBaseType.h>

// Describes how files and their sections are stored in a firmware volume. A file header gives
// name, type and total size; a file divided into sections then holds section headers, each with
// its own size. A reader moves from item to item by adding the size and rounding up to the
// required boundary.
typedef UINT8  EFI_FV_FILETYPE;
typedef UINT8  EFI_FFS_FILE_ATTRIBUTES;
typedef UINT8  EFI_FFS_FILE_STATE;
typedef UINT8  EFI_SECTION_TYPE;

#define EFI_FV_FILETYPE_ALL                    0x00
#define EFI_FV_FILETYPE_RAW                    0x01
#define EFI_FV_FILETYPE_FREEFORM               0x02
#define EFI_FV_FILETYPE_DRIVER                 0x07
#define EFI_FV_FILETYPE_FFS_PAD                0xF0

#define FFS_ATTRIB_LARGE_FILE       0x01
#define FFS_ATTRIB_DATA_ALIGNMENT_2 0x02
#define FFS_ATTRIB_FIXED            0x04
// A three-bit field, not a flag: (Attributes & 0x38) >> 3 yields an alignment code from 0 to 7.
#define FFS_ATTRIB_DATA_ALIGNMENT   0x38
#define FFS_ATTRIB_CHECKSUM         0x40

// These bits are set in turn as a file is written, and the highest one set gives its state. Where
// erased flash reads as ones they are stored inverted, so 0x07 appears as 0xF8.
#define EFI_FILE_HEADER_CONSTRUCTION  0x01
#define EFI_FILE_HEADER_VALID         0x02
#define EFI_FILE_DATA_VALID           0x04
#define EFI_FILE_MARKED_FOR_UPDATE    0x08
#define EFI_FILE_DELETED              0x10
#define EFI_FILE_HEADER_INVALID       0x20

// Checksum byte of a file whose data is not summed (FFS_ATTRIB_CHECKSUM clear).
#define FFS_FIXED_CHECKSUM  0xAA

typedef union {
  struct {
    // Computed with State and File taken as zero, so the state can advance without a new header
    // checksum.
    UINT8    Header;
    UINT8    File;
  } Checksum;
  UINT16    Checksum16;
} EFI_FFS_INTEGRITY_CHECK;

typedef struct {
  EFI_GUID                   Name;
  EFI_FFS_INTEGRITY_CHECK    IntegrityCheck;
  EFI_FV_FILETYPE            Type;
  EFI_FFS_FILE_ATTRIBUTES    Attributes;
  // Little-endian and inclusive of the header: bytes 0x34, 0x12, 0x00 mean 0x1234.
  UINT8                      Size[3];
  EFI_FFS_FILE_STATE         State;
} EFI_FFS_FILE_HEADER;

typedef struct {
  EFI_GUID                   Name;
  EFI_FFS_INTEGRITY_CHECK    IntegrityCheck;
  EFI_FV_FILETYPE            Type;
  EFI_FFS_FILE_ATTRIBUTES    Attributes;
  UINT8                      Size[3];
  EFI_FFS_FILE_STATE         State;
  // Holds the file size when FFS_ATTRIB_LARGE_FILE is set, for files beyond the 24-bit range.
  UINT64                     ExtendedSize;
} EFI_FFS_FILE_HEADER2;

static_assert (sizeof (EFI_FFS_FILE_HEADER) == 24);
static_assert (sizeof (EFI_FFS_FILE_HEADER2) == 32);

#define EFI_SECTION_ALL                    0x00
#define EFI_SECTION_COMPRESSION            0x01
#define EFI_SECTION_GUID_DEFINED           0x02
#define EFI_SECTION_DISPOSABLE             0x03
#define EFI_SECTION_PE32                   0x10
#define EFI_SECTION_PIC                    0x11
#define EFI_SECTION_TE                     0x12
#define EFI_SECTION_DXE_DEPEX              0x13
#define EFI_SECTION_VERSION                0x14
#define EFI_SECTION_USER_INTERFACE         0x15
#define EFI_SECTION_COMPATIBILITY16        0x16
#define EFI_SECTION_FIRMWARE_VOLUME_IMAGE  0x17
#define EFI_SECTION_FREEFORM_SUBTYPE_GUID  0x18
#define EFI_SECTION_RAW                    0x19
#define EFI_SECTION_PEI_DEPEX              0x1B
#define EFI_SECTION_MM_DEPEX               0x1C

typedef struct {
  // Counts this header too. Sections start on 4-byte boundaries, so one of 0x15 bytes is followed
  // by the next at 0x18.
  UINT8               Size[3];
  EFI_SECTION_TYPE    Type;
} EFI_COMMON_SECTION_HEADER;

// A section whose Size[] is 0xFFFFFF carries its size in ExtendedSize.
typedef struct {
  UINT8               Size[3];
  EFI_SECTION_TYPE    Type;
  UINT32              ExtendedSize;
} EFI_COMMON_SECTION_HEADER2;

static_assert (sizeof (EFI_COMMON_SECTION_HEADER) == 4);
static_assert (sizeof (EFI_COMMON_SECTION_HEADER2) == 8);
