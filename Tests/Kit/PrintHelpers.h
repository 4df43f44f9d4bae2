// Formatting helpers for PrintLib tests: run AsciiVSPrint into a buffer of
// the driver's size and hand back the text.
#pragma once

#include <Library/PrintLib.h>

#include <string>

namespace qv::test {

// The driver formats every message and report into 256 bytes.
inline constexpr UINTN kDriverBufferSize = 256;

// Formats with AsciiVSPrint into BufferSize bytes (through a VA_LIST, as
// DebugVPrint does).
inline std::string EFIAPI FormatSized(UINTN BufferSize, const CHAR8* Format, ...) {
  std::string buffer(BufferSize, '\xAA');
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN length = AsciiVSPrint(buffer.data(), BufferSize, Format, Marker);
  VA_END(Marker);
  buffer.resize(length);
  return buffer;
}

inline std::string EFIAPI Format(const CHAR8* Format, ...) {
  CHAR8 buffer[kDriverBufferSize];
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN length = AsciiVSPrint(buffer, sizeof buffer, Format, Marker);
  VA_END(Marker);
  return std::string(buffer, length);
}

}  // namespace qv::test
