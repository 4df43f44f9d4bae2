// Output to QEMU's debug console (isa-debugcon at port 0x402) and the exit
// through isa-debug-exit (port 0xF4), which ends QEMU with the status
// (value << 1) | 1.
#pragma once

#include <stdint.h>

namespace qv::loader {

// What the host reads from QEMU's exit status: 2 * code + 1.
enum class ExitCode : uint32_t {
  kReportComplete = 0x10,  // QEMU exits with 33
  kFault = 0x11,           // 35: a processor exception ended the run
  kLoaderError = 0x12,     // 37: bad modules or command line
};

void ConsoleWrite(const char* text);
void ConsoleWriteChar(char c);
// Fixed-width upper-case hexadecimal: `digits` digits, no prefix.
void ConsoleWriteHex(uint64_t value, unsigned digits);
// 0x-prefixed, 16 digits.
void ConsoleWriteHex64(uint64_t value);
void ConsoleWriteDecimal(uint64_t value);
void ConsoleWriteGuid(const void* guid);
void ConsoleEndLine();

[[noreturn]] void ExitQemu(ExitCode code);

}  // namespace qv::loader
