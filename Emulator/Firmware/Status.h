// EFI_STATUS values by name (UEFI 2.10, Appendix D), for scenarios and
// reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::emu {

inline constexpr uint64_t kErrorBit = 0x8000000000000000ull;
inline constexpr uint64_t kEfiSuccess = 0;
inline constexpr uint64_t kEfiInvalidParameter = kErrorBit | 2;
inline constexpr uint64_t kEfiUnsupported = kErrorBit | 3;
inline constexpr uint64_t kEfiBufferTooSmall = kErrorBit | 5;
inline constexpr uint64_t kEfiOutOfResources = kErrorBit | 9;
inline constexpr uint64_t kEfiNotFound = kErrorBit | 14;
inline constexpr uint64_t kEfiAlreadyStarted = kErrorBit | 20;
inline constexpr uint64_t kEfiWarnBufferTooSmall = 4;

// "EFI_NOT_FOUND"; for a value without a name, its hexadecimal form.
std::string StatusName(uint64_t status);
// Accepts the names StatusName gives.
std::optional<uint64_t> StatusFromName(std::string_view name);

}  // namespace qv::emu
