// Where the firmware's report goes, and how a run ends. On QEMU the
// report's records are written to the debug console (isa-debugcon at
// kDebugConsolePort); on the emulator each record is handed over whole
// through a doorbell port, which only the emulator decodes. Either way it
// is the same bytes. The run
// ends through isa-debug-exit (kDebugExitPort), which QEMU turns into the
// exit status (value << 1) | 1 and the emulator into the end of the run.
// Freestanding.
#pragma once

#include <stdint.h>

namespace qv::contract {

inline constexpr uint16_t kDebugConsolePort = 0x402;
inline constexpr uint16_t kReportDoorbellPort = 0x404;
inline constexpr uint16_t kDebugExitPort = 0xF4;
inline constexpr uint16_t kDebugExitPortBytes = 4;

// The doorbell: a 32-bit write to kReportDoorbellPort (its value unused)
// hands over one whole record (Contract/ReportRecords.h) in two pieces,
// its header and payload, then its tail, described in the registers at
// the write, so that the firmware stores nothing for it: RSI the head's
// address, RCX its bytes, RDI the tail's address, RBX its bytes.
struct ReportDoorbell {
  uint64_t head;  // address of the bytes
  uint64_t headBytes;
  uint64_t tail;
  uint64_t tailBytes;
};

// After a complete report, a hand-off to Linux that fails writes this and
// a line of text to the debug console, past the End record.
inline constexpr const char kLinuxErrorPrefix[] = "qv-linux-error ";

// The value the firmware writes to the exit port.
enum class ExitCode : uint32_t {
  kReportComplete = 0x10,
  kFault = 0x11,          // a processor exception or an unprovided service ended the run
  kFirmwareError = 0x12,  // the scenario, an image or a volume could not be used
};

// QEMU's exit status for an exit code.
constexpr int QemuExitStatus(ExitCode code) { return (static_cast<int>(code) << 1) | 1; }

}  // namespace qv::contract
