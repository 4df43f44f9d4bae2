// The firmware's ends of the report channel and of the run
// (Contract/ReportChannel.h).
#pragma once

#include <stdint.h>

#include <Contract/ReportChannel.h>

namespace qv::firmware {

using contract::ExitCode;

// The report's sinks (ReportChannel.h): QEMU's debug console, the
// emulator's doorbell.
void DebugConsoleSink(const void* head, uint64_t headBytes, const void* tail, uint64_t tailBytes);
void DoorbellSink(const void* head, uint64_t headBytes, const void* tail, uint64_t tailBytes);

// Ends the run; a complete report first runs the completion hook, if set,
// which may carry on past it (a hand-off to an operating system).
[[noreturn]] void ExitMachine(ExitCode code);
void SetCompletionHook(void (*hook)());

}  // namespace qv::firmware
