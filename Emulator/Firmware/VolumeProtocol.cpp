// Firmware Volume 2 instances (PI 1.8 Vol. 3, 3.4.1) over parsed volumes.
#include <Firmware/Firmware.h>

#include <Firmware/Status.h>

#include <algorithm>

namespace qv::emu {

namespace {

constexpr uint64_t kFvbMemoryMapped = 0x00000400;
constexpr uint64_t kFvbReadStatus = 0x00000004;
constexpr uint64_t kFvbReadEnabledCap = 0x00000002;

}  // namespace

const Volume* Firmware::VolumeFor(uint64_t interface) const {
  auto it = volumeByInterface_.find(interface);
  return it == volumeByInterface_.end() ? nullptr : &volumes_[it->second];
}

uint64_t Firmware::FvGetVolumeAttributes(ServiceCall& call) {
  uint64_t out = call.Arg(1);
  if (VolumeFor(call.Arg(0)) == nullptr || out == 0) {
    return kEfiInvalidParameter;
  }
  memory_.Store<uint64_t>(out, kFvbReadEnabledCap | kFvbReadStatus | kFvbMemoryMapped);
  return kEfiSuccess;
}

// ReadFile(This, NameGuid, Buffer, BufferSize, FoundType, FileAttributes,
// AuthenticationStatus). A null Buffer asks for the size, type and
// attributes only; a null *Buffer asks for a pool buffer.
uint64_t Firmware::FvReadFile(ServiceCall& call) {
  const Volume* volume = VolumeFor(call.Arg(0));
  uint64_t name = call.Arg(1);
  uint64_t bufferPtr = call.Arg(2);
  uint64_t sizePtr = call.Arg(3);
  uint64_t typePtr = call.Arg(4);
  uint64_t attributesPtr = call.Arg(5);
  uint64_t authPtr = call.Arg(6);
  if (volume == nullptr || name == 0 || sizePtr == 0 || typePtr == 0 || attributesPtr == 0 || authPtr == 0) {
    return kEfiInvalidParameter;
  }
  const VolumeFile* file = volume->FindFile(ReadGuid(name));
  if (file == nullptr) {
    return kEfiNotFound;
  }
  memory_.Store<uint8_t>(typePtr, file->type);
  memory_.Store<uint32_t>(attributesPtr, FvFileAttributes(file->attributes, volume->LargeFiles()));
  memory_.Store<uint32_t>(authPtr, 0);
  if (bufferPtr == 0) {
    memory_.Store<uint64_t>(sizePtr, file->data.size());
    return kEfiSuccess;
  }
  uint64_t copy = 0;
  uint64_t status = FvDeliver(bufferPtr, sizePtr, file->data, copy);
  if (status == kEfiOutOfResources) {
    return status;
  }
  memory_.Store<uint64_t>(sizePtr, copy);
  return status;
}

// ReadSection(This, NameGuid, SectionType, SectionInstance, Buffer,
// BufferSize, AuthenticationStatus): the section's contents without its
// header; instances are counted per type among leaf sections.
uint64_t Firmware::FvReadSection(ServiceCall& call) {
  const Volume* volume = VolumeFor(call.Arg(0));
  uint64_t name = call.Arg(1);
  auto type = static_cast<uint8_t>(call.Arg(2));
  uint64_t instance = call.Arg(3);
  uint64_t bufferPtr = call.Arg(4);
  uint64_t sizePtr = call.Arg(5);
  uint64_t authPtr = call.Arg(6);
  if (volume == nullptr || name == 0 || bufferPtr == 0 || sizePtr == 0 || authPtr == 0) {
    return kEfiInvalidParameter;
  }
  auto section = volume->FindSection(ReadGuid(name), type, instance);
  if (!section) {
    return kEfiNotFound;
  }
  memory_.Store<uint32_t>(authPtr, 0);
  uint64_t copy = 0;
  uint64_t status = FvDeliver(bufferPtr, sizePtr, *section, copy);
  if (status == kEfiOutOfResources) {
    return status;
  }
  // The section's whole size, even when the buffer was short.
  memory_.Store<uint64_t>(sizePtr, section->size());
  return status;
}

// Copies BYTES to *BufferPtr: into a new pool buffer when *BufferPtr is
// NULL, else cut to the *SizePtr bytes the caller has. COPIED is what was
// written; the caller stores the size its service reports.
uint64_t Firmware::FvDeliver(uint64_t bufferPtr, uint64_t sizePtr, std::span<const uint8_t> bytes, uint64_t& copied) {
  uint64_t buffer = memory_.Load<uint64_t>(bufferPtr);
  uint64_t status = kEfiSuccess;
  copied = bytes.size();
  if (buffer == 0) {
    buffer = AllocateFor(bytes.size());
    if (buffer == 0) {
      return kEfiOutOfResources;
    }
    memory_.Store<uint64_t>(bufferPtr, buffer);
  } else {
    uint64_t have = memory_.Load<uint64_t>(sizePtr);
    if (have < bytes.size()) {
      copied = have;
      status = kEfiWarnBufferTooSmall;
    }
  }
  memory_.Write(buffer, bytes.first(copied));
  return status;
}

uint32_t FvFileAttributes(uint8_t ffsAttributes, bool largeFileSystem) {
  // FFS_ATTRIB_DATA_ALIGNMENT (bits 5:3) gives 2^{0,4,7,9,10,12,15,16}
  // bytes; with FFS_ATTRIB_DATA_ALIGNMENT_2 (bit 1) 2^{17..24}.
  static constexpr uint32_t kAlignment[] = {0, 4, 7, 9, 10, 12, 15, 16};
  static constexpr uint32_t kAlignment2[] = {17, 18, 19, 20, 21, 22, 23, 24};
  unsigned index = (ffsAttributes >> 3) & 7;
  bool second = largeFileSystem && (ffsAttributes & 0x02) != 0;
  uint32_t attributes = second ? kAlignment2[index] : kAlignment[index];
  if (ffsAttributes & 0x04) {
    attributes |= 0x100;  // EFI_FV_FILE_ATTRIB_FIXED
  }
  attributes |= 0x200;  // EFI_FV_FILE_ATTRIB_MEMORY_MAPPED
  return attributes;
}

}  // namespace qv::emu
