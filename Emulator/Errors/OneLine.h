// Text an input gave (a name, a key, a path), made safe to print on one
// terminal line: line breaks as \n and \r, other control characters and
// DEL as \xNN, so a volume's UI name or a scenario's key cannot move the
// cursor, ring the bell or start a terminal escape sequence.
#pragma once

#include <string>
#include <string_view>

namespace qv::emu {

inline std::string OneLine(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string line;
  line.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      line += "\\x";
      line += kHex[byte >> 4];
      line += kHex[byte & 0xF];
    } else {
      line += c;
    }
  }
  return line;
}

}  // namespace qv::emu
