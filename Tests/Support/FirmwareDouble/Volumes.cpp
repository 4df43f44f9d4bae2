// Firmware Volume 2 protocol of a fake volume (PI 1.8 Vol. 3, 3.4.1).
#include "FakeFirmwareInternal.h"

#include <algorithm>
#include <cstring>

namespace qv::test {
namespace {

const FakeFile *FindFile(const FakeVolume &volume, const EFI_GUID &name) {
  for (const FakeFile &file : volume.files) {
    if (SameGuid(file.name, name)) {
      return &file;
    }
  }
  return nullptr;
}

// The file's data as it sits in the volume: each section with its common
// header, each header 4-byte aligned (PI 1.8 Vol. 3, 2.2.4).
std::vector<std::uint8_t> FileData(const FakeFile &file) {
  std::vector<std::uint8_t> data;
  for (const FakeSection &section : file.sections) {
    data.resize((data.size() + 3) & ~std::size_t{3}, 0);
    std::size_t size = section.bytes.size() + sizeof(EFI_COMMON_SECTION_HEADER);
    data.push_back(static_cast<std::uint8_t>(size));
    data.push_back(static_cast<std::uint8_t>(size >> 8));
    data.push_back(static_cast<std::uint8_t>(size >> 16));
    data.push_back(section.type);
    data.insert(data.end(), section.bytes.begin(), section.bytes.end());
  }
  return data;
}

}  // namespace

FakeFirmware::VolumeRecord *Services::FindVolume(FakeFirmware &fw, const EFI_FIRMWARE_VOLUME2_PROTOCOL *This) {
  for (auto &volume : fw.volumes_) {
    if (&volume->protocol == This) {
      return volume.get();
    }
  }
  return nullptr;
}

EFI_STATUS Services::Deliver(FakeFirmware &fw, const std::vector<std::uint8_t> &contents, VOID **Buffer,
                             UINTN *BufferSize) {
  EFI_STATUS status = EFI_SUCCESS;
  std::size_t copy = contents.size();
  if (*Buffer == nullptr) {
    *Buffer = fw.PoolAllocate(contents.size());
  } else if (*BufferSize < contents.size()) {
    copy = *BufferSize;
    status = RETURN_WARN_BUFFER_TOO_SMALL;
  }
  if (copy != 0) {
    std::memcpy(*Buffer, contents.data(), copy);
  }
  *BufferSize = contents.size();
  return status;
}


EFI_STATUS EFIAPI Services::ReadFile(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, CONST EFI_GUID *NameGuid,
                                     VOID **Buffer, UINTN *BufferSize, EFI_FV_FILETYPE *FoundType,
                                     EFI_FV_FILE_ATTRIBUTES *FileAttributes, UINT32 *AuthenticationStatus) {
  FakeFirmware &fw = LiveFirmware();
  FakeFirmware::VolumeRecord *volume = FindVolume(fw, This);
  VolumeCall call{volume != nullptr ? volume->index : SIZE_MAX, "ReadFile",
                  NameGuid != nullptr ? *NameGuid : EFI_GUID{}, 0, 0, Buffer == nullptr, EFI_SUCCESS};
  auto answer = [&fw, &call](EFI_STATUS status) {
    call.status = status;
    fw.volumeCalls_.push_back(call);
    return status;
  };
  if (auto injected = fw.Enter("ReadFile")) {
    return answer(*injected);
  }
  if (volume == nullptr || NameGuid == nullptr || BufferSize == nullptr || FoundType == nullptr ||
      FileAttributes == nullptr || AuthenticationStatus == nullptr) {
    return answer(EFI_INVALID_PARAMETER);
  }
  const FakeFile *file = FindFile(volume->description, *NameGuid);
  if (file == nullptr) {
    return answer(EFI_NOT_FOUND);
  }
  std::vector<std::uint8_t> data = FileData(*file);
  *FoundType = file->type;
  *FileAttributes = file->attributes;
  *AuthenticationStatus = 0;
  if (Buffer == nullptr) {
    *BufferSize = data.size();
    return answer(EFI_SUCCESS);
  }
  return answer(Deliver(fw, data, Buffer, BufferSize));
}

EFI_STATUS EFIAPI Services::ReadSection(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, CONST EFI_GUID *NameGuid,
                                        EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer,
                                        UINTN *BufferSize, UINT32 *AuthenticationStatus) {
  FakeFirmware &fw = LiveFirmware();
  FakeFirmware::VolumeRecord *volume = FindVolume(fw, This);
  VolumeCall call{volume != nullptr ? volume->index : SIZE_MAX, "ReadSection",
                  NameGuid != nullptr ? *NameGuid : EFI_GUID{}, SectionType, SectionInstance, Buffer == nullptr,
                  EFI_SUCCESS};
  auto answer = [&fw, &call](EFI_STATUS status) {
    call.status = status;
    fw.volumeCalls_.push_back(call);
    return status;
  };
  if (auto injected = fw.Enter("ReadSection")) {
    return answer(*injected);
  }
  if (volume == nullptr || NameGuid == nullptr || Buffer == nullptr || BufferSize == nullptr ||
      AuthenticationStatus == nullptr) {
    return answer(EFI_INVALID_PARAMETER);
  }
  const FakeFile *file = FindFile(volume->description, *NameGuid);
  if (file == nullptr) {
    return answer(EFI_NOT_FOUND);
  }
  // The instance counts sections of the asked type only.
  UINTN seen = 0;
  for (const FakeSection &section : file->sections) {
    if (section.type != SectionType) {
      continue;
    }
    if (seen++ == SectionInstance) {
      *AuthenticationStatus = 0;
      return answer(Deliver(fw, section.bytes, Buffer, BufferSize));
    }
  }
  return answer(EFI_NOT_FOUND);
}

EFI_STATUS EFIAPI Services::InstallAcpiTable(EFI_ACPI_TABLE_PROTOCOL *This, VOID *AcpiTableBuffer,
                                             UINTN AcpiTableBufferSize, UINTN *TableKey) {
  FakeFirmware &fw = LiveFirmware();
  if (auto injected = fw.Enter("InstallAcpiTable")) {
    return *injected;
  }
  // UEFI 2.10, 21.2: the buffer size must match the header's Length.
  constexpr std::size_t kHeaderSize = 36;
  constexpr std::size_t kLengthOffset = 4;
  if (AcpiTableBuffer == nullptr || TableKey == nullptr || AcpiTableBufferSize < kHeaderSize) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *bytes = static_cast<const std::uint8_t *>(AcpiTableBuffer);
  UINT32 length;
  std::memcpy(&length, bytes + kLengthOffset, sizeof length);
  if (length != AcpiTableBufferSize) {
    return EFI_INVALID_PARAMETER;
  }
  InstalledTable table{std::vector<std::uint8_t>(bytes, bytes + AcpiTableBufferSize), AcpiTableBufferSize,
                       fw.nextTableKey_++, false};
  std::uint8_t sum = 0;
  for (std::uint8_t byte : table.bytes) {
    sum = static_cast<std::uint8_t>(sum + byte);
  }
  table.checksumValid = sum == 0;
  *TableKey = table.key;
  fw.installedTables_.push_back(std::move(table));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Services::ConfigDatabaseGet(BOARD_CONFIG_DATABASE_PROTOCOL *This, UINT32 Token, UINT64 *Value) {
  FakeFirmware &fw = LiveFirmware();
  if (auto injected = fw.Enter("ConfigDatabaseGet")) {
    return *injected;
  }
  if (Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto it = fw.boardSettings_.find(Token);
  if (it == fw.boardSettings_.end()) {
    return EFI_NOT_FOUND;
  }
  *Value = it->second;
  return EFI_SUCCESS;
}

}  // namespace qv::test
