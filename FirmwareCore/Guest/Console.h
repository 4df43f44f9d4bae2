// The firmware's ends of the report channel and of the run
// (Contract/ReportChannel.h).
#pragma once

#include <stdint.h>

#include <Contract/ReportChannel.h>

namespace qv::firmware {

using contract::ExitCode;

void DebugConsoleSink(const char* text, uint64_t length, bool ends);
void DoorbellSink(const char* text, uint64_t length, bool ends);

// Ends the run; a complete report first runs the completion hook, if set,
// which may carry on past it (a hand-off to an operating system).
[[noreturn]] void ExitMachine(ExitCode code);
void SetCompletionHook(void (*hook)());

}  // namespace qv::firmware
