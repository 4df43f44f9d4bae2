// A GUID as the guest stores it (UEFI 2.10, Appendix A: a 32-bit, two 16-bit
// fields and 8 bytes, little-endian), with the registry text form.
#pragma once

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

  // "{0A6A8929-E21C-4293-883B-425EB8013A2D}"; braces optional on input.
  static std::optional<Guid> Parse(std::string_view text);
  std::string ToString() const;
};

static_assert(sizeof(Guid) == 16);

namespace guids {
inline constexpr Guid kHobList{0x7739F24C, 0x93D7, 0x11D4, {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr Guid kGenericVariable{0x59D1C24F, 0x50F1, 0x401A, {0xB1, 0x01, 0xF3, 0x3E, 0x0D, 0xAE, 0xD4, 0x43}};
inline constexpr Guid kAcpiTableProtocol{0xFFE06BDD, 0x6107, 0x46A6, {0x7B, 0xB2, 0x5A, 0x9C, 0x7E, 0xC5, 0x27, 0x5C}};
inline constexpr Guid kConfigDatabaseProtocol{
    0xE03E0D46, 0x5263, 0x4845, {0xB0, 0xA4, 0x58, 0xD5, 0x7B, 0x31, 0x77, 0xE2}};
inline constexpr Guid kFirmwareVolume2Protocol{
    0x220E73B6, 0x6BDB, 0x4413, {0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A}};
inline constexpr Guid kLoadedImageProtocol{
    0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
inline constexpr Guid kDebugMaskProtocol{0x4C8A2451, 0xC207, 0x405B, {0x96, 0x94, 0x99, 0xEA, 0x13, 0x25, 0x13, 0x41}};
// ACPI 2.0 RSDP configuration table (UEFI 2.10, 4.6.1): a stand-in entry
// for scenarios that have configuration tables but no HOB list.
inline constexpr Guid kAcpi20Table{0x8868E871, 0xE4F1, 0x11D3, {0xBC, 0x22, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};
}  // namespace guids

// Well-known protocol names for reports; empty when unknown.
std::string_view ProtocolName(const Guid& guid);

}  // namespace qv::emu
