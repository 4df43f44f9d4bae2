/*
 * Writes text, numbers and GUIDs to the host through an I/O port. All output funnels into
 * ConsoleWriteChar, which sends one byte per port write, and nothing is buffered here, so a fault
 * later in the run loses no earlier text. ExitQemu ends the run with a write to a second port.
 */
#include "DebugConsole.h"

#include "Port.h"

namespace qv::loader {

namespace {

constexpr uint16_t kDebugConsolePort = 0x402;
constexpr uint16_t kDebugExitPort = 0xF4;

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

void ConsoleWriteChar(char c) { OutPort8(kDebugConsolePort, static_cast<uint8_t>(c)); }

void ConsoleWrite(const char* text) {
  for (; *text != '\0'; ++text) {
    ConsoleWriteChar(*text);
  }
}

void ConsoleWriteHex(uint64_t value, unsigned digits) {
  // Goes from the highest digit down: value 0x1F with 4 digits shifts by 12, 8, 4 and 0 and prints
  // 001F. Higher digits that don't fit are dropped.
  for (unsigned i = digits; i > 0; --i) {
    ConsoleWriteChar(kHexDigits[(value >> (4 * (i - 1))) & 0xF]);
  }
}

void ConsoleWriteHex64(uint64_t value) {
  ConsoleWrite("0x");
  ConsoleWriteHex(value, 16);
}

void ConsoleWriteDecimal(uint64_t value) {
  // The largest uint64_t, 18446744073709551615, has exactly 20 digits.
  char digits[20];
  unsigned count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) {
    ConsoleWriteChar(digits[--count]);
  }
}

// Registry form, as the UEFI specification writes GUIDs (Appendix A).
void ConsoleWriteGuid(const void* guid) {
  const auto* b = static_cast<const uint8_t*>(guid);
  // b[3] is widened before the shift so that a byte of 0x80 or more cannot reach the sign bit of
  // an int.
  uint32_t data1 = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
  ConsoleWriteHex(data1, 8);
  ConsoleWriteChar('-');
  ConsoleWriteHex(b[4] | (b[5] << 8), 4);
  ConsoleWriteChar('-');
  ConsoleWriteHex(b[6] | (b[7] << 8), 4);
  ConsoleWriteChar('-');
  ConsoleWriteHex(b[8], 2);
  ConsoleWriteHex(b[9], 2);
  ConsoleWriteChar('-');
  for (int i = 10; i < 16; ++i) {
    ConsoleWriteHex(b[i], 2);
  }
}

void ConsoleEndLine() { ConsoleWriteChar('\n'); }

void ExitQemu(ExitCode code) {
  OutPort32(kDebugExitPort, static_cast<uint32_t>(code));
  Halt();  // without the exit device: stop here; the host's time limit ends QEMU
}

}  // namespace qv::loader
