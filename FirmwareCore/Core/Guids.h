// The contract's GUIDs (Contract/Guids.h) as the firmware's EFI_GUIDs.
#pragma once

#include <Uefi.h>

#include <Contract/Guids.h>

namespace qv::firmware::guids {

constexpr EFI_GUID Efi(const contract::guids::Value& v) {
  return EFI_GUID{v.data1, v.data2, v.data3,
                  {v.data4[0], v.data4[1], v.data4[2], v.data4[3], v.data4[4], v.data4[5], v.data4[6], v.data4[7]}};
}

inline constexpr EFI_GUID kHobList = Efi(contract::guids::kHobList);
inline constexpr EFI_GUID kGenericVariable = Efi(contract::guids::kGenericVariable);
inline constexpr EFI_GUID kAcpiTableProtocol = Efi(contract::guids::kAcpiTableProtocol);
inline constexpr EFI_GUID kConfigDatabaseProtocol = Efi(contract::guids::kConfigDatabaseProtocol);
inline constexpr EFI_GUID kFirmwareVolume2Protocol = Efi(contract::guids::kFirmwareVolume2Protocol);
inline constexpr EFI_GUID kLoadedImageProtocol = Efi(contract::guids::kLoadedImageProtocol);
inline constexpr EFI_GUID kAcpi20Table = Efi(contract::guids::kAcpi20Table);

}  // namespace qv::firmware::guids
