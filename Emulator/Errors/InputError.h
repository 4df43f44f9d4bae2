// Bad input (scenario, image, volume or report): the run cannot start, or
// what came back cannot be read. The message is one line naming the file
// and the fault.
#pragma once

#include <stdexcept>
#include <string>

namespace qv::emu {

class InputError : public std::runtime_error {
 public:
  // Keys, paths and values quoted from the input may hold line breaks and
  // other control characters; they are escaped so the message stays one line.
  explicit InputError(const std::string& message) : std::runtime_error(OneLine(message)) {}

 private:
  static std::string OneLine(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string line;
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
};

}  // namespace qv::emu
