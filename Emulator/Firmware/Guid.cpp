/*
 * Converts GUIDs between registry text and their field values, and names a few known protocols.
 * Parse accepts what ToString writes, with or without braces.
 */
#include <Firmware/Guid.h>

#include <Text/HexText.h>

#include <cstdio>

namespace qv::emu {

std::optional<Guid> Guid::Parse(std::string_view text) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  // The length is tested first, so the subscripts stay in range.
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
    return std::nullopt;
  }
  auto d1 = ParseHexDigits(text.substr(0, 8));
  auto d2 = ParseHexDigits(text.substr(9, 4));
  auto d3 = ParseHexDigits(text.substr(14, 4));
  auto d4a = ParseHexDigits(text.substr(19, 4));
  auto d4b = ParseHexDigits(text.substr(24, 12));
  if (!d1 || !d2 || !d3 || !d4a || !d4b) {
    return std::nullopt;
  }
  Guid g;
  g.data1 = static_cast<uint32_t>(*d1);
  g.data2 = static_cast<uint16_t>(*d2);
  g.data3 = static_cast<uint16_t>(*d3);
  // The last two text groups fill data4 in reading order, high byte first: "883B" gives 0x88, then
  // 0x3B.
  g.data4[0] = static_cast<uint8_t>(*d4a >> 8);
  g.data4[1] = static_cast<uint8_t>(*d4a);
  for (int i = 0; i < 6; ++i) {
    // For "425EB8013A2D" the shift runs from 40 down to 0, giving 0x42 first and 0x2D last.
    g.data4[2 + i] = static_cast<uint8_t>(*d4b >> (8 * (5 - i)));
  }
  return g;
}

std::string Guid::ToString(Braces braces) const {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", data1, data2, data3, data4[0],
                data4[1], data4[2], data4[3], data4[4], data4[5], data4[6], data4[7]);
  return braces == kBraces ? "{" + std::string(text) + "}" : std::string(text);
}

// The views point at string literals, so they stay valid for the whole run.
std::string_view ProtocolName(const Guid& guid) {
  if (guid == guids::kLoadedImageProtocol) return "Loaded Image";
  if (guid == guids::kDebugMaskProtocol) return "Debug Mask";
  if (guid == guids::kAcpiTableProtocol) return "ACPI Table";
  if (guid == guids::kConfigDatabaseProtocol) return "Config Database";
  if (guid == guids::kFirmwareVolume2Protocol) return "Firmware Volume 2";
  return {};
}

}  // namespace qv::emu
