// Firmware Volume 2 protocol of a fake volume (PI 1.8 Vol. 3, 3.4.1).
#include "FakeFirmwareInternal.h"

#include <Contract/ServiceCatalogue.h>
#include <FirmwareCore/Core/Firmware.h>

#include <algorithm>
#include <cstring>

namespace qv::test {
// Identifies a volume by the address of the protocol embedded in its record, so a copy of the
// protocol structure does not match. The record stays owned by fw.volumes_, and an unknown pointer
// gives null.
FakeFirmware::VolumeRecord* Services::FindVolume(FakeFirmware& fw, const EFI_FIRMWARE_VOLUME2_PROTOCOL* This) {
  for (auto& volume : fw.volumes_) {
    if (&volume->protocol == This) {
      return volume.get();
    }
  }
  return nullptr;
}

EFI_STATUS EFIAPI Services::ReadFile(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL* This, CONST EFI_GUID* NameGuid, VOID** Buffer,
                                     UINTN* BufferSize, EFI_FV_FILETYPE* FoundType,
                                     EFI_FV_FILE_ATTRIBUTES* FileAttributes, UINT32* AuthenticationStatus) {
  FakeFirmware& fw = LiveFirmware();
  FakeFirmware::VolumeRecord* volume = FindVolume(fw, This);
  VolumeCall call{volume != nullptr ? volume->index : SIZE_MAX,
                  "ReadFile",
                  NameGuid != nullptr ? *NameGuid : EFI_GUID{},
                  0,
                  0,
                  Buffer == nullptr,
                  EFI_SUCCESS};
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
  *AuthenticationStatus = 0;
  return answer(firmware::ReadVolumeFile(volume->volume, *NameGuid, Buffer, BufferSize, FoundType, FileAttributes,
                                         contract::ServiceIndex("ReadFile"), 0));
}

EFI_STATUS EFIAPI Services::ReadSection(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL* This, CONST EFI_GUID* NameGuid,
                                        EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID** Buffer,
                                        UINTN* BufferSize, UINT32* AuthenticationStatus) {
  FakeFirmware& fw = LiveFirmware();
  FakeFirmware::VolumeRecord* volume = FindVolume(fw, This);
  VolumeCall call{volume != nullptr ? volume->index : SIZE_MAX,
                  "ReadSection",
                  NameGuid != nullptr ? *NameGuid : EFI_GUID{},
                  SectionType,
                  SectionInstance,
                  Buffer == nullptr,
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
  *AuthenticationStatus = 0;
  return answer(firmware::ReadVolumeSection(volume->volume, *NameGuid, SectionType, SectionInstance, Buffer, BufferSize,
                                            contract::ServiceIndex("ReadSection"), 0));
}

EFI_STATUS EFIAPI Services::InstallAcpiTable(EFI_ACPI_TABLE_PROTOCOL* This, VOID* AcpiTableBuffer,
                                             UINTN AcpiTableBufferSize, UINTN* TableKey) {
  FakeFirmware& fw = LiveFirmware();
  // Injection comes first, so a forced failure stores no table and uses up no key.
  if (auto injected = fw.Enter("InstallAcpiTable")) {
    return *injected;
  }
  // UEFI 2.10, 21.2: the buffer size must match the header's Length.
  constexpr std::size_t kHeaderSize = 36;
  constexpr std::size_t kLengthOffset = 4;
  // The minimum size must be checked before the length is read, since bytes 4 to 7 have to lie
  // inside the buffer.
  if (AcpiTableBuffer == nullptr || TableKey == nullptr || AcpiTableBufferSize < kHeaderSize) {
    return EFI_INVALID_PARAMETER;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(AcpiTableBuffer);
  UINT32 length;
  // Copied out because the caller's buffer need not be aligned for a UINT32.
  std::memcpy(&length, bytes + kLengthOffset, sizeof length);
  // A 40-byte buffer whose header says 36 is refused, and so is the reverse.
  if (length != AcpiTableBufferSize) {
    return EFI_INVALID_PARAMETER;
  }
  // The bytes are copied, so the caller may free or change its buffer afterwards. The key counter
  // advances here, after the checks, so refused calls leave no gaps in the keys.
  InstalledTable table{std::vector<std::uint8_t>(bytes, bytes + AcpiTableBufferSize), AcpiTableBufferSize,
                       fw.nextTableKey_++, false};
  std::uint8_t sum = 0;
  // The sum is kept modulo 256: bytes adding up to 0x200 leave 0 and count as valid.
  for (std::uint8_t byte : table.bytes) {
    sum = static_cast<std::uint8_t>(sum + byte);
  }
  // A wrong checksum does not refuse the table. It is stored with the flag false, and the call
  // still succeeds.
  table.checksumValid = sum == 0;
  *TableKey = table.key;
  fw.installedTables_.push_back(std::move(table));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Services::ConfigDatabaseGet(BOARD_CONFIG_DATABASE_PROTOCOL* This, UINT32 Token, UINT64* Value) {
  FakeFirmware& fw = LiveFirmware();
  if (auto injected = fw.Enter("ConfigDatabaseGet")) {
    return *injected;
  }
  if (Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A token without a setting gives EFI_NOT_FOUND and leaves *Value as it was.
  auto it = fw.boardSettings_.find(Token);
  if (it == fw.boardSettings_.end()) {
    return EFI_NOT_FOUND;
  }
  *Value = it->second;
  return EFI_SUCCESS;
}

}  // namespace qv::test
