// Sections of the readable summary that more than one kind of run prints:
// the emulator's own summary and the summary of a run on QEMU.
#pragma once

#include <Report/RunResult.h>

#include <ostream>
#include <string>

namespace qv::emu {

// "Image PATH: loaded at ... entry ..." on one line.
void WriteImageLine(const RunResult& r, std::ostream& out);
// "== UART HEADING (N bytes) ==" and the text, ending in a line end.
void WriteUartText(const std::string& heading, const std::string& raw, std::ostream& out);
// "Entry returned ...", or why it did not; and a stop after it.
void WriteEntryResult(const RunResult& r, std::ostream& out);
void WriteAcpiTables(const RunResult& r, std::ostream& out);
// With the level GetDebugMask reported on the Debug Mask protocol's line.
void WriteImageHandleProtocols(const RunResult& r, std::ostream& out);
// Each after-entry call and what came of it; nothing without any.
void WriteAfterEntryCalls(const RunResult& r, std::ostream& out);
void WriteAssertionReports(const RunResult& r, std::ostream& out);
void WritePoolLeaks(const RunResult& r, std::ostream& out);
// Each driver file of a dispatch run; nothing when the image was called directly.
void WriteDispatch(const RunResult& r, std::ostream& out);
// The injected failures that fired (service, call, status, caller) and
// those that never did; nothing without any.
void WriteInjectedFailures(const RunResult& r, std::ostream& out);
// "Breakpoints: N" and each int3 with its place; `timed` adds when it was hit
// (a machine with an emulated clock).
void WriteBreakpoints(const RunResult& r, bool timed, std::ostream& out);
// Each objection the firmware raised against the image, with its caller;
// nothing without any.
void WriteFirmwareNotes(const RunResult& r, std::ostream& out);
// Nothing when the image left the TPL where it found it.
void WriteTplChange(const RunResult& r, std::ostream& out);

}  // namespace qv::emu
