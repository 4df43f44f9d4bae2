// EFI_STATUS values by name (UEFI 2.10, Appendix D), for scenarios and
// reports.
#pragma once

#include <FirmwareCore/Core/ServiceCatalogue.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::emu {

// The values the firmware's catalogue writes them with, under the host's names.
inline constexpr uint64_t kErrorBit = firmware::status::kError;
inline constexpr uint64_t kEfiSuccess = 0;
inline constexpr uint64_t kEfiInvalidParameter = firmware::status::kInvalidParameter;
inline constexpr uint64_t kEfiUnsupported = firmware::status::kUnsupported;
inline constexpr uint64_t kEfiBufferTooSmall = firmware::status::kBufferTooSmall;
inline constexpr uint64_t kEfiOutOfResources = firmware::status::kOutOfResources;
inline constexpr uint64_t kEfiNotFound = firmware::status::kNotFound;
inline constexpr uint64_t kEfiAlreadyStarted = firmware::status::kAlreadyStarted;
inline constexpr uint64_t kEfiWarnBufferTooSmall = firmware::status::kWarnBufferTooSmall;

// "EFI_NOT_FOUND"; for a value without a name, its hexadecimal form.
std::string StatusName(uint64_t status);
// Accepts the names StatusName gives.
std::optional<uint64_t> StatusFromName(std::string_view name);

}  // namespace qv::emu
