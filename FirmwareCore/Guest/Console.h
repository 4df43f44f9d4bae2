// The firmware's ends of the report channel and of the run
// (Contract/ReportChannel.h).
#pragma once

#include <stdint.h>

#include <Contract/ReportChannel.h>

namespace qv::firmware {

using contract::ExitCode;

void DebugConsoleSink(const char* text, uint64_t length, bool ends);
void DoorbellSink(const char* text, uint64_t length, bool ends);

[[noreturn]] void ExitMachine(ExitCode code);

}  // namespace qv::firmware
