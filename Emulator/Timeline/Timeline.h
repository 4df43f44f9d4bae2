// A run as trace-event JSON (the "Trace Event Format" that trace viewers
// open): firmware calls, console messages, UART bursts, breakpoints and
// signals, and function spans when a debug file named the functions.
#pragma once

#include <Report/RunResult.h>
#include <Timeline/FunctionTracer.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace qv::emu {

// What followed the guest's functions, when a debug file was given.
struct FunctionTrace {
  std::vector<FunctionSpan> spans;
  std::vector<ConsoleWrite> writes;
};

// One debug message or assertion report as it reached UART 0x3F8.
struct ConsoleMessage {
  uint64_t picoseconds = 0;  // the write call, or without one its first byte's start bit
  std::string text;
  bool assertion = false;
};

// With a trace, each console write is one message. Without one, the text
// of UART 0x3F8 is cut into its assertion reports ("ASSERT [" to CR LF)
// and the runs of text between them.
std::vector<ConsoleMessage> ConsoleMessages(const RunResult& result, const FunctionTrace* trace);

// Thread ids of the timeline: the processor, then one per UART.
inline constexpr int kTimelineCpuThread = 1;
inline constexpr int kTimelineFirstUartThread = 2;

nlohmann::json TimelineJson(const RunResult& result, const FunctionTrace* trace);

}  // namespace qv::emu
