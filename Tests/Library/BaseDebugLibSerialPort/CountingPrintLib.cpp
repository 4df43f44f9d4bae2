// A PrintLib stand-in that counts how often the debug library formats. It
// understands only what the tests' formats use: plain text, %a and %d.
#include <Library/PrintLib.h>

#include "Tests/Library/BaseDebugLibSerialPort/CountingPrintLib.h"

namespace qv::test {
namespace {
int gFormatCalls = 0;
}  // namespace

int FormatCalls() { return gFormatCalls; }
void ResetFormatCalls() { gFormatCalls = 0; }

}  // namespace qv::test

UINTN EFIAPI AsciiVSPrint(OUT CHAR8* StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8* FormatString,
                          IN VA_LIST Marker) {
  // The only place that counts. AsciiSPrint formats through this function, so each of its calls
  // adds one and not two.
  ++qv::test::gFormatCalls;
  UINTN Length = 0;
  auto put = [&](CHAR8 c) {
    // Keeps one byte back for the terminator: a 256-byte buffer takes 255 characters and the rest
    // are dropped. BufferSize must be at least 1, since the terminator is written in any case.
    if (Length + 1 < BufferSize) {
      StartOfBuffer[Length++] = c;
    }
  };
  for (const CHAR8* f = FormatString; *f != '\0'; ++f) {
    if (f[0] == '%' && f[1] == 'a') {
      for (const CHAR8* s = VA_ARG(Marker, const CHAR8*); *s != '\0'; ++s) {
        put(*s);
      }
      ++f;
    } else if (f[0] == '%' && f[1] == 'd') {
      CHAR8 digits[12];
      int count = 0;
      // Digits are stored lowest first and put out backwards: 42 is stored as '2', '4'. The count
      // == 0 test makes zero yield one digit instead of none.
      for (unsigned value = (unsigned)VA_ARG(Marker, int); count == 0 || value != 0; value /= 10) {
        digits[count++] = (CHAR8)('0' + value % 10);
      }
      while (count > 0) {
        put(digits[--count]);
      }
      ++f;
    } else {
      put(*f);
    }
  }
  StartOfBuffer[Length] = '\0';
  return Length;
}

UINTN EFIAPI AsciiSPrint(OUT CHAR8* StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8* FormatString, ...) {
  VA_LIST Marker;
  VA_START(Marker, FormatString);
  UINTN Length = AsciiVSPrint(StartOfBuffer, BufferSize, FormatString, Marker);
  VA_END(Marker);
  return Length;
}
