// A GUID as the guest stores it (UEFI 2.10, Appendix A: a 32-bit, two 16-bit
// fields and 8 bytes, little-endian), with the registry text form.
#pragma once

#include <Contract/Guids.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::emu {

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};

  bool operator==(const Guid&) const = default;
  auto operator<=>(const Guid&) const = default;

  // "{0A6A8929-E21C-4293-883B-425EB8013A2D}", upper case; braces and
  // either case on input.
  static std::optional<Guid> Parse(std::string_view text);
  enum Braces { kBraces, kNoBraces };
  std::string ToString(Braces braces = kBraces) const;
};

static_assert(sizeof(Guid) == 16);

// The contract's GUID as the host's.
constexpr Guid FromContract(const contract::guids::Value& v) {
  return Guid{v.data1, v.data2, v.data3,
              {v.data4[0], v.data4[1], v.data4[2], v.data4[3], v.data4[4], v.data4[5], v.data4[6], v.data4[7]}};
}

namespace guids {
inline constexpr Guid kHobList = FromContract(contract::guids::kHobList);
inline constexpr Guid kGenericVariable = FromContract(contract::guids::kGenericVariable);
inline constexpr Guid kAcpiTableProtocol = FromContract(contract::guids::kAcpiTableProtocol);
inline constexpr Guid kConfigDatabaseProtocol = FromContract(contract::guids::kConfigDatabaseProtocol);
inline constexpr Guid kFirmwareVolume2Protocol = FromContract(contract::guids::kFirmwareVolume2Protocol);
inline constexpr Guid kLoadedImageProtocol = FromContract(contract::guids::kLoadedImageProtocol);
inline constexpr Guid kAcpi20Table = FromContract(contract::guids::kAcpi20Table);
inline constexpr Guid kDebugMaskProtocol = FromContract(contract::guids::kDebugMaskProtocol);
}  // namespace guids

// Well-known protocol names for reports; empty when unknown.
std::string_view ProtocolName(const Guid& guid);

}  // namespace qv::emu
