// Where the firmware's report goes, and how a run ends. On QEMU the report
// is text on the debug console (isa-debugcon at port 0x402); on the
// emulator each piece of a line is handed over whole through a doorbell
// port, which only the emulator decodes. Either way it is the same text.
// The run ends through isa-debug-exit (port 0xF4), which QEMU turns into
// the exit status (value << 1) | 1 and the emulator into the end of the run.
#pragma once

#include <stdint.h>

namespace qv::firmware {

inline constexpr uint16_t kDebugConsolePort = 0x402;
inline constexpr uint16_t kReportDoorbellPort = 0x404;
inline constexpr uint16_t kDebugExitPort = 0xF4;

// What the doorbell's 32-bit write points at.
struct ReportPiece {
  uint64_t text;    // address of the bytes
  uint64_t length;
  uint64_t ends;    // 1 on the last piece of a line
};

// What the host reads from the exit: QEMU's status is 2 * code + 1.
enum class ExitCode : uint32_t {
  kReportComplete = 0x10,  // QEMU exits with 33
  kFault = 0x11,           // 35: a processor exception or an unprovided service ended the run
  kFirmwareError = 0x12,   // 37: the scenario, an image or a volume could not be used
};

void DebugConsoleSink(const char* text, uint64_t length, bool ends);
void DoorbellSink(const char* text, uint64_t length, bool ends);

[[noreturn]] void ExitMachine(ExitCode code);

}  // namespace qv::firmware
