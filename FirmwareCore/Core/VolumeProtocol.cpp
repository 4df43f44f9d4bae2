// Firmware Volume 2 instances (PI 1.8 Vol. 3, 3.4.1) over volumes read with
// the shared freestanding reader.
#include "Firmware.h"

#include <Formats/FirmwareVolume.h>
#include <Formats/VolumeWalk.h>
#include <Protocol/FirmwareVolume2.h>

#include "Bytes.h"
#include "Guids.h"
#include "Handles.h"
#include "Pool.h"
#include "ServiceGate.h"
#include "VolumeFiles.h"

namespace qv::firmware {

namespace {

constexpr UINT64 kFvbReadEnabledCap = 0x00000002;
constexpr UINT64 kFvbReadStatus = 0x00000004;
constexpr UINT64 kFvbMemoryMapped = 0x00000400;
constexpr UINT32 kFvFileAttribFixed = 0x00000100;
constexpr UINT32 kFvFileAttribMemoryMapped = 0x00000200;
constexpr UINT8 kFfsAttribFixed = 0x04;
constexpr UINT8 kFfsAttribDataAlignment2 = 0x02;

// The protocol comes first, so `This` is also the instance.
struct VolumeInstance {
  EFI_FIRMWARE_VOLUME2_PROTOCOL protocol;
  OpenedVolume opened;
};

// Copies raw bytes, so FormatGuid must keep the same layout as EFI_GUID.
formats::FormatGuid ToFormatGuid(const EFI_GUID& guid) {
  formats::FormatGuid f;
  CopyBytes(&f, &guid, sizeof f);
  return f;
}

VolumeInstance* InstanceOf(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This) {
  // Only instances this file made carry these members; they lie in the
  // firmware's own memory, which the protocol's const does not describe.
  if (This == nullptr) {
    return nullptr;
  }
  EFI_HANDLE handles[kMaxHandles];
  UINT32 count = HandlesWith(const_cast<EFI_GUID*>(&guids::kFirmwareVolume2Protocol), handles, kMaxHandles);
  for (UINT32 i = 0; i < count; ++i) {
    if (FindInterface(handles[i], guids::kFirmwareVolume2Protocol) == This) {
      return const_cast<VolumeInstance*>(reinterpret_cast<const VolumeInstance*>(This));
    }
  }
  return nullptr;
}

// EFI_FV_FILE_ATTRIBUTES from FFS attributes (PI 1.8 Vol. 3, 2.2.3 and
// 3.4.1.6): alignment as a power of two, fixed and memory-mapped bits.
UINT32 FileAttributes(UINT8 ffsAttributes, bool largeFileSystem) {
  static constexpr UINT32 kAlignment[] = {0, 4, 7, 9, 10, 12, 15, 16};
  static constexpr UINT32 kAlignment2[] = {17, 18, 19, 20, 21, 22, 23, 24};
  // Masked to three bits, so the index fits both eight-entry tables.
  unsigned index = (ffsAttributes >> 3) & 7;
  // Without the large file system the extra alignment bit is ignored and the first table applies.
  bool second = largeFileSystem && (ffsAttributes & kFfsAttribDataAlignment2) != 0;
  UINT32 attributes = second ? kAlignment2[index] : kAlignment[index];
  if (ffsAttributes & kFfsAttribFixed) {
    attributes |= kFvFileAttribFixed;
  }
  return attributes | kFvFileAttribMemoryMapped;
}

// An error other than "not found" means the reader could not make sense of the volume, so it is
// reported as corruption.
EFI_STATUS StatusOf(const formats::Error& error) {
  return error.kind == formats::ErrorKind::kNotFound ? EFI_NOT_FOUND : EFI_VOLUME_CORRUPTED;
}

// Copies `size` bytes to *Buffer, allocating it from pool when it is NULL;
// a caller's buffer smaller than `size` gets what fits and a warning.
EFI_STATUS DeliverBytes(UINT32 service, UINT64 caller, const UINT8* bytes, UINT64 size, VOID** Buffer,
                        UINTN* BufferSize, UINT64* copied) {
  UINT64 copy = size;
  EFI_STATUS status = EFI_SUCCESS;
  if (*Buffer == nullptr) {
    *Buffer = PoolAllocate(size, service, caller);
    if (*Buffer == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  } else if (*BufferSize < size) {
    copy = *BufferSize;
    status = RETURN_WARN_BUFFER_TOO_SMALL;
  }
  CopyBytes(*Buffer, bytes, copy);
  *copied = copy;
  return status;
}

// Reports the same 0x406 for every volume: readable, read enabled and memory-mapped. No write bit
// is set, in line with WriteFile being an unprovided slot.
EFI_STATUS EFIAPI GetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, EFI_FV_ATTRIBUTES* FvAttributes) {
  QV_SERVICE("GetVolumeAttributes");
  if (InstanceOf(This) == nullptr || FvAttributes == nullptr) {
    return scope.Return(EFI_INVALID_PARAMETER);
  }
  *FvAttributes = kFvbReadEnabledCap | kFvbReadStatus | kFvbMemoryMapped;
  return scope.Return(EFI_SUCCESS);
}

EFI_STATUS EFIAPI ReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid, VOID** Buffer,
                           UINTN* BufferSize, EFI_FV_FILETYPE* FoundType, EFI_FV_FILE_ATTRIBUTES* FileAttributesOut,
                           UINT32* AuthenticationStatus) {
  QV_SERVICE("ReadFile");
  VolumeInstance* instance = InstanceOf(This);
  if (instance == nullptr || NameGuid == nullptr || BufferSize == nullptr || FoundType == nullptr ||
      FileAttributesOut == nullptr || AuthenticationStatus == nullptr) {
    return scope.Return(EFI_INVALID_PARAMETER);
  }
  *AuthenticationStatus = 0;
  return scope.Return(ReadVolumeFile(instance->opened, *NameGuid, Buffer, BufferSize, FoundType, FileAttributesOut,
                                     scope.Service(), scope.Caller()));
}

EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid,
                              EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID** Buffer, UINTN* BufferSize,
                              UINT32* AuthenticationStatus) {
  QV_SERVICE("ReadSection");
  VolumeInstance* instance = InstanceOf(This);
  if (instance == nullptr || NameGuid == nullptr || Buffer == nullptr || BufferSize == nullptr ||
      AuthenticationStatus == nullptr) {
    return scope.Return(EFI_INVALID_PARAMETER);
  }
  *AuthenticationStatus = 0;
  return scope.Return(ReadVolumeSection(instance->opened, *NameGuid, SectionType, SectionInstance, Buffer, BufferSize,
                                        scope.Service(), scope.Caller()));
}

// The file the volume's readers use for `name` (formats::FindFile). The
// volume was checked whole when it was installed and is read-only flash
// to a driver, so the last file found is kept: a driver reads the sections of
// one file a call each, and each call would walk the files before it again.
const formats::FfsFile* FindVolumeFile(OpenedVolume& opened, const EFI_GUID& name, EFI_STATUS* status) {
  UINT64 key[2];
  __builtin_memcpy(key, &name, sizeof key);
  // One test of the whole name: on the emulator each branch ends a block.
  if (opened.lastFound & (((key[0] ^ opened.lastName[0]) | (key[1] ^ opened.lastName[1])) == 0)) {
    return &opened.last;
  }
  auto file = formats::FindFile(opened.volume, ToFormatGuid(name));
  if (!file) {
    *status = StatusOf(file.error());
    return nullptr;
  }
  opened.last = file.value();
  opened.sections.valid = false;
  opened.lastName[0] = key[0];
  opened.lastName[1] = key[1];
  opened.lastFound = true;
  return &opened.last;
}

// Lists the sections of `list.type`, up to kListed.
class SectionLister final : public formats::WalkVisitor {
 public:
  explicit SectionLister(SectionList& list) : list_(list) {}
  bool OnSection(const formats::FfsSection& section, unsigned /*depth*/) override {
    if (section.type != list_.type) {
      return true;
    }
    if (list_.count == SectionList::kListed) {
      list_.more = true;
      return false;
    }
    list_.contents[list_.count].data = section.data.data;
    list_.contents[list_.count].size = section.data.size;
    ++list_.count;
    return true;
  }

 private:
  SectionList& list_;
};

// The sections of `type` in the file FindVolumeFile gave last, walked once
// for each type asked for in turn.
const SectionList& SectionsOf(OpenedVolume& opened, UINT8 type) {
  SectionList& list = opened.sections;
  if (list.valid && list.type == type) {
    return list;
  }
  list.valid = true;
  list.type = type;
  list.count = 0;
  list.more = false;
  SectionLister lister(list);
  auto walked = formats::WalkSections(opened.last, lister);
  list.after = walked ? EFI_NOT_FOUND : StatusOf(walked.error());
  return list;
}

}  // namespace

// A NULL Buffer asks for the size, type and attributes only; a NULL
// *Buffer asks for a pool buffer.
EFI_STATUS ReadVolumeFile(OpenedVolume& opened, const EFI_GUID& name, VOID** Buffer, UINTN* BufferSize,
                          EFI_FV_FILETYPE* FoundType, EFI_FV_FILE_ATTRIBUTES* FileAttributesOut, UINT32 owner,
                          UINT64 caller) {
  EFI_STATUS status = EFI_SUCCESS;
  const formats::FfsFile* file = FindVolumeFile(opened, name, &status);
  if (file == nullptr) {
    return status;
  }
  *FoundType = file->type;
  *FileAttributesOut = FileAttributes(file->attributes, opened.volume.ffs3);
  if (Buffer == nullptr) {
    *BufferSize = file->data.size;
    return EFI_SUCCESS;
  }
  UINT64 copied = 0;
  status = DeliverBytes(owner, caller, file->data.data, file->data.size, Buffer, BufferSize, &copied);
  if (!EFI_ERROR(status)) {
    *BufferSize = copied;
  }
  return status;
}

// The section's contents without its header; instances are counted per
// type among leaf sections. *BufferSize gets the whole size, even when the
// caller's buffer was short.
EFI_STATUS ReadVolumeSection(OpenedVolume& opened, const EFI_GUID& name, EFI_SECTION_TYPE type, UINTN instance,
                             VOID** Buffer, UINTN* BufferSize, UINT32 owner, UINT64 caller) {
  EFI_STATUS status = EFI_SUCCESS;
  const formats::FfsFile* file = FindVolumeFile(opened, name, &status);
  if (file == nullptr) {
    return status;
  }
  if (file->type == formats::kFileTypeRaw) {
    return EFI_NOT_FOUND;  // a raw file has no sections
  }
  const SectionList& list = SectionsOf(opened, type);
  formats::ByteSpan contents;
  if (instance < list.count) {
    contents.data = list.contents[instance].data;
    contents.size = list.contents[instance].size;
  } else if (list.more) {
    auto section = formats::FindSection(*file, type, instance);
    if (!section) {
      return StatusOf(section.error());
    }
    contents = section.value().data;
  } else {
    return list.after;
  }
  UINT64 copied = 0;
  status = DeliverBytes(owner, caller, contents.data, contents.size, Buffer, BufferSize, &copied);
  if (!EFI_ERROR(status)) {
    *BufferSize = contents.size;
  }
  return status;
}

bool InstallVolume(const VOID* bytes, UINT64 size, char* error, UINT64 errorSize) {
  formats::FirmwareVolume volume;
  if (!WalkVolumeFiles(bytes, size, &volume, error, errorSize, [](const formats::FirmwareVolume&, const formats::FfsFile&) { return true; })) {
    return false;
  }
  auto* instance = static_cast<VolumeInstance*>(FirmwareAllocate(sizeof(VolumeInstance), 8));
  if (instance == nullptr) {
    CopyBytes(error, "out of firmware memory", 23);
    return false;
  }
  instance->opened.volume = volume;
  instance->opened.lastFound = false;
  instance->opened.sections.valid = false;
  EFI_FIRMWARE_VOLUME2_PROTOCOL& fv = instance->protocol;
  fv.GetVolumeAttributes = GetVolumeAttributes;
  fv.SetVolumeAttributes = UnprovidedSlotOf<EFI_FV_SET_ATTRIBUTES, contract::ServiceIndex("SetVolumeAttributes")>();
  fv.ReadFile = ReadFile;
  fv.ReadSection = ReadSection;
  fv.WriteFile = UnprovidedSlotOf<EFI_FV_WRITE_FILE, contract::ServiceIndex("WriteFile")>();
  fv.GetNextFile = UnprovidedSlotOf<EFI_FV_GET_NEXT_FILE, contract::ServiceIndex("GetNextFile")>();
  fv.KeySize = 16;
  fv.ParentHandle = nullptr;
  fv.GetInfo = UnprovidedSlotOf<EFI_FV_GET_INFO, contract::ServiceIndex("GetInfo")>();
  fv.SetInfo = UnprovidedSlotOf<EFI_FV_SET_INFO, contract::ServiceIndex("SetInfo")>();
  EFI_HANDLE handle = nullptr;
  ProtocolEntry entry{guids::kFirmwareVolume2Protocol, &instance->protocol};
  if (!InstallProtocols(&handle, &entry, 1)) {
    CopyBytes(error, "handle database full", 21);
    return false;
  }
  return true;
}

}  // namespace qv::firmware
