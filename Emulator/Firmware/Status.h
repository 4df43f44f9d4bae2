// EFI_STATUS values by name (UEFI 2.10, Appendix D), for scenarios and
// reports.
#pragma once

#include <Contract/ServiceCatalogue.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::emu {

// The values the firmware's catalogue writes them with, under the host's names.
inline constexpr uint64_t kErrorBit = contract::status::kError;
inline constexpr uint64_t kEfiSuccess = 0;
inline constexpr uint64_t kEfiInvalidParameter = contract::status::kInvalidParameter;
inline constexpr uint64_t kEfiUnsupported = contract::status::kUnsupported;
inline constexpr uint64_t kEfiBufferTooSmall = contract::status::kBufferTooSmall;
inline constexpr uint64_t kEfiOutOfResources = contract::status::kOutOfResources;
inline constexpr uint64_t kEfiNotFound = contract::status::kNotFound;
inline constexpr uint64_t kEfiAlreadyStarted = contract::status::kAlreadyStarted;
inline constexpr uint64_t kEfiWarnBufferTooSmall = contract::status::kWarnBufferTooSmall;

// "EFI_NOT_FOUND"; for a value without a name, its hexadecimal form.
std::string StatusName(uint64_t status);
// Accepts the names StatusName gives.
std::optional<uint64_t> StatusFromName(std::string_view name);

}  // namespace qv::emu
