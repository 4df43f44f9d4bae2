/*
 * Formats installed ACPI tables as a hex dump, each table headed by its signature and address and
 * closed by an empty line.
 */
#include <Volume/AcpiDump.h>

#include <fmt/format.h>

namespace qv::emu::volume {

namespace {

constexpr size_t kBytesPerLine = 16;

char Printable(uint8_t byte) { return byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.'; }

std::string Signature(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (size_t i = 0; i < 4; ++i) {
    // A table shorter than four bytes still gets a four-character signature, padded with question
    // marks.
    text += i < bytes.size() ? Printable(bytes[i]) : '?';
  }
  return text;
}

}  // namespace

std::string AcpiDumpText(const std::vector<InstalledTableBytes>& tables) {
  std::string text;
  for (const InstalledTableBytes& table : tables) {
    text += fmt::format("{} @ 0x{:016X}\n", Signature(table.bytes), table.address);
    const std::vector<uint8_t>& bytes = table.bytes;
    for (size_t line = 0; line < bytes.size(); line += kBytesPerLine) {
      // The offset has at least four digits and is right-aligned to eight columns, so 0x10 becomes
      // "    0010: ".
      text += fmt::format("{:>8}: ", fmt::format("{:04X}", line));
      std::string ascii;
      for (size_t i = line; i < line + kBytesPerLine; ++i) {
        if (i < bytes.size()) {
          text += fmt::format("{:02X} ", bytes[i]);
          ascii += Printable(bytes[i]);
        } else {
          // Three blanks stand for each missing byte, keeping the ASCII column aligned on a short
          // last line.
          text += "   ";
        }
      }
      text += ' ';
      text += ascii;
      text += '\n';
    }
    text += '\n';
  }
  return text;
}

}  // namespace qv::emu::volume
