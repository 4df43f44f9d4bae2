// Firmware volume header (PI 1.8 Vol. 3, 3.2.1).
#pragma once

#include <Uefi/UefiBaseType.h>

// Describes the header at the start of a firmware volume and the attribute bits it carries. A
// reader checks Signature and the checksum over HeaderLength bytes, then uses FvLength to bound
// the volume and HeaderLength to find what follows.
typedef UINT32  EFI_FVB_ATTRIBUTES_2;
typedef UINT64  EFI_FV_ATTRIBUTES;
typedef UINT32  EFI_FV_FILE_ATTRIBUTES;

#define EFI_FVH_SIGNATURE  SIGNATURE_32 ('_', 'F', 'V', 'H')
#define EFI_FVH_REVISION   0x02

typedef struct {
  UINT32    NumBlocks;
  UINT32    Length;
} EFI_FV_BLOCK_MAP_ENTRY;

typedef struct {
  UINT8                     ZeroVector[16];
  EFI_GUID                  FileSystemGuid;
  UINT64                    FvLength;
  UINT32                    Signature;
  EFI_FVB_ATTRIBUTES_2      Attributes;
  UINT16                    HeaderLength;
  UINT16                    Checksum;
  UINT16                    ExtHeaderOffset;
  UINT8                     Reserved[1];
  UINT8                     Revision;
  // Declared with one entry, but the map runs on until an entry of two zeros. One real entry plus
  // that terminator makes HeaderLength 56 + 16 = 72.
  EFI_FV_BLOCK_MAP_ENTRY    BlockMap[1];
} EFI_FIRMWARE_VOLUME_HEADER;

static_assert (sizeof (EFI_FIRMWARE_VOLUME_HEADER) == 64);

// Read/write status and alignment capabilities set by volumes we build.
#define EFI_FVB2_READ_DISABLED_CAP   0x00000001
#define EFI_FVB2_READ_ENABLED_CAP    0x00000002
#define EFI_FVB2_READ_STATUS         0x00000004
#define EFI_FVB2_WRITE_DISABLED_CAP  0x00000008
#define EFI_FVB2_WRITE_ENABLED_CAP   0x00000010
#define EFI_FVB2_WRITE_STATUS        0x00000020
#define EFI_FVB2_LOCK_CAP            0x00000040
#define EFI_FVB2_LOCK_STATUS         0x00000080
#define EFI_FVB2_STICKY_WRITE        0x00000200
#define EFI_FVB2_MEMORY_MAPPED       0x00000400
#define EFI_FVB2_ERASE_POLARITY      0x00000800
#define EFI_FVB2_READ_LOCK_CAP       0x00001000
#define EFI_FVB2_READ_LOCK_STATUS    0x00002000
#define EFI_FVB2_WRITE_LOCK_CAP      0x00004000
#define EFI_FVB2_WRITE_LOCK_STATUS   0x00008000
// The alignment is a power of two held from bit 16 upwards: 4 << 16 is 0x40000, meaning 2^4 = 16
// bytes.
#define EFI_FVB2_ALIGNMENT_16        0x00040000
