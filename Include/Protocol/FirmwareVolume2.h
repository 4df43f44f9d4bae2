// Firmware Volume 2 protocol (PI 1.8 Vol. 3, 3.4.1).
#pragma once

#include <Uefi.h>
#include <Pi/PiFirmwareFile.h>
#include <Pi/PiFirmwareVolume.h>

// Gives access to the files of one firmware volume. A caller can list files with GetNextFile, then
// fetch a whole file or a single section by its GUID name. Several volumes may each publish an
// instance, so finding a file can mean trying one handle after another. The members are called by
// position, which is why their offsets are checked.
inline EFI_GUID gEfiFirmwareVolume2ProtocolGuid = {
  0x220E73B6, 0x6BDB, 0x4413, { 0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A }
};

typedef struct _EFI_FIRMWARE_VOLUME2_PROTOCOL EFI_FIRMWARE_VOLUME2_PROTOCOL;

typedef UINT64 EFI_FV_WRITE_POLICY;
typedef struct _EFI_FV_WRITE_FILE_DATA EFI_FV_WRITE_FILE_DATA;

typedef EFI_STATUS (EFIAPI *EFI_FV_GET_ATTRIBUTES)(IN CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, OUT EFI_FV_ATTRIBUTES *FvAttributes);
typedef EFI_STATUS (EFIAPI *EFI_FV_SET_ATTRIBUTES)(IN CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, IN OUT EFI_FV_ATTRIBUTES *FvAttributes);
typedef EFI_STATUS (EFIAPI *EFI_FV_READ_FILE)(IN CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, IN CONST EFI_GUID *NameGuid, IN OUT VOID **Buffer, IN OUT UINTN *BufferSize, OUT EFI_FV_FILETYPE *FoundType, OUT EFI_FV_FILE_ATTRIBUTES *FileAttributes, OUT UINT32 *AuthenticationStatus);
// SectionInstance counts from zero among sections of the requested type. If *Buffer is NULL the
// firmware allocates the memory and the caller frees it with FreePool; otherwise *BufferSize must
// give the room available.
typedef EFI_STATUS (EFIAPI *EFI_FV_READ_SECTION)(IN CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, IN CONST EFI_GUID *NameGuid, IN EFI_SECTION_TYPE SectionType, IN UINTN SectionInstance, IN OUT VOID **Buffer, IN OUT UINTN *BufferSize, OUT UINT32 *AuthenticationStatus);
typedef EFI_STATUS (EFIAPI *EFI_FV_WRITE_FILE)(IN CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, IN UINT32 NumberOfFiles, IN EFI_FV_WRITE_POLICY WritePolicy, IN EFI_FV_WRITE_FILE_DATA *FileData);
// Key carries the position between calls, so it must start zeroed and be left untouched during the
// walk. FileType is a filter on input, where EFI_FV_FILETYPE_ALL accepts any type, and is
// overwritten with the type found, so set it again before each call.
typedef EFI_STATUS (EFIAPI *EFI_FV_GET_NEXT_FILE)(IN CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, IN OUT VOID *Key, IN OUT EFI_FV_FILETYPE *FileType, OUT EFI_GUID *NameGuid, OUT EFI_FV_FILE_ATTRIBUTES *Attributes, OUT UINTN *Size);
typedef EFI_STATUS (EFIAPI *EFI_FV_GET_INFO)(IN CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, IN CONST EFI_GUID *InformationType, IN OUT UINTN *BufferSize, OUT VOID *Buffer);
typedef EFI_STATUS (EFIAPI *EFI_FV_SET_INFO)(IN CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, IN CONST EFI_GUID *InformationType, IN UINTN BufferSize, IN CONST VOID *Buffer);

struct _EFI_FIRMWARE_VOLUME2_PROTOCOL {
  EFI_FV_GET_ATTRIBUTES    GetVolumeAttributes;
  EFI_FV_SET_ATTRIBUTES    SetVolumeAttributes;
  EFI_FV_READ_FILE         ReadFile;
  EFI_FV_READ_SECTION      ReadSection;
  EFI_FV_WRITE_FILE        WriteFile;
  EFI_FV_GET_NEXT_FILE     GetNextFile;
  // The number of bytes the caller must provide for GetNextFile's Key. Four bytes of padding
  // follow, which puts ParentHandle at 0x38.
  UINT32                   KeySize;
  EFI_HANDLE               ParentHandle;
  EFI_FV_GET_INFO          GetInfo;
  EFI_FV_SET_INFO          SetInfo;
};

static_assert (offsetof (EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadFile) == 0x10);
static_assert (offsetof (EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadSection) == 0x18);
static_assert (sizeof (EFI_FIRMWARE_VOLUME2_PROTOCOL) == 0x50);

// File systems a volume may carry (PI 1.8 Vol. 3, 3.2.2).
inline EFI_GUID gEfiFirmwareFileSystem2Guid = {
  0x8C8CE578, 0x8A3D, 0x4F1C, { 0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3 }
};
inline EFI_GUID gEfiFirmwareFileSystem3Guid = {
  0x5473C07A, 0x3DCB, 0x4DCA, { 0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A }
};
