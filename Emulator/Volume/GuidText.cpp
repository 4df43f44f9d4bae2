#include <Volume/GuidText.h>

#include <fmt/format.h>

namespace qv::emu::volume {

namespace {

std::optional<uint64_t> ParseHexField(std::string_view text) {
  uint64_t value = 0;
  for (char c : text) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = (value << 4) | static_cast<uint64_t>(digit);
  }
  return value;
}

}  // namespace

std::optional<formats::FormatGuid> ParseGuidText(std::string_view text) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  // 8-4-4-4-12 hex digits.
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
    return std::nullopt;
  }
  auto data1 = ParseHexField(text.substr(0, 8));
  auto data2 = ParseHexField(text.substr(9, 4));
  auto data3 = ParseHexField(text.substr(14, 4));
  if (!data1 || !data2 || !data3) {
    return std::nullopt;
  }
  formats::FormatGuid guid;
  guid.data1 = static_cast<uint32_t>(*data1);
  guid.data2 = static_cast<uint16_t>(*data2);
  guid.data3 = static_cast<uint16_t>(*data3);
  const std::string_view tail[8] = {text.substr(19, 2), text.substr(21, 2), text.substr(24, 2), text.substr(26, 2),
                                    text.substr(28, 2), text.substr(30, 2), text.substr(32, 2), text.substr(34, 2)};
  for (int i = 0; i < 8; ++i) {
    auto byte = ParseHexField(tail[i]);
    if (!byte) {
      return std::nullopt;
    }
    guid.data4[i] = static_cast<uint8_t>(*byte);
  }
  return guid;
}

std::string GuidText(const formats::FormatGuid& guid) {
  const uint8_t* d = guid.data4;
  return fmt::format("{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}", guid.data1, guid.data2,
                     guid.data3, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
}

}  // namespace qv::emu::volume
