/*
 * Converts a finished run into one JSON document of trace events. TimelineJson names the processor
 * thread, adds spans and instant events from the run's records to it, then gives each UART a
 * thread of its own filled by AddBursts. Console messages come from ConsoleMessages, which takes
 * them from the function trace when there is one and otherwise cuts them out of the first UART's
 * text. The small helpers at the top build the event objects, and all times pass through
 * Microseconds on the way out.
 */
#include <Timeline/Timeline.h>

#include <Emulator/Board/Uart16550.h>
#include <Firmware/Status.h>

#include <cstdio>

namespace qv::emu {

namespace {

constexpr std::string_view kAssertPrefix = "ASSERT [";
constexpr std::string_view kReportEnd = "\r\n";

// Trace-event times are microseconds.
double Microseconds(uint64_t picoseconds) { return static_cast<double>(picoseconds) / 1e6; }

// The fields shared by span and instant events; callers add what their phase needs, such as a
// duration, scope or arguments.
nlohmann::json Event(const char* phase, std::string name, const char* category, int thread, uint64_t at) {
  return nlohmann::json{{"ph", phase}, {"name", std::move(name)}, {"cat", category},
                        {"pid", 1},    {"tid", thread},           {"ts", Microseconds(at)}};
}

// A complete event ("X") holds start and duration in one object, so no separate end event is
// needed. The end must not be before the start, because the subtraction is unsigned.
nlohmann::json Span(std::string name, const char* category, int thread, uint64_t start, uint64_t end) {
  auto e = Event("X", std::move(name), category, thread, start);
  e["dur"] = Microseconds(end - start);
  return e;
}

// A metadata event ("M") has no time; it only gives the viewer a label for the thread id.
nlohmann::json ThreadName(int thread, std::string name) {
  return nlohmann::json{
      {"ph", "M"}, {"name", "thread_name"}, {"pid", 1}, {"tid", thread}, {"args", {{"name", std::move(name)}}}};
}

// Frames sent back to back, each starting as the one before ends, make
// one burst of line use.
void AddBursts(const std::vector<UartFrame>& frames, int thread, nlohmann::json& events) {
  size_t i = 0;
  while (i < frames.size()) {
    const uint64_t start = frames[i].start;
    uint64_t end = start;
    std::string text;
    // The first test holds because end equals start, so each burst takes at least one frame and
    // the outer loop advances. If frames last 10 units and start at 0, 10 and 25, the first two
    // form a burst from 0 to 20 and the third begins another.
    for (; i < frames.size() && frames[i].start <= end; ++i) {
      // The length is worked out per frame, as line control and divisor can change within a burst.
      end = frames[i].start + Uart16550::CharacterPicoseconds(frames[i].lineControl, frames[i].divisor);
      text.push_back(static_cast<char>(frames[i].value));
    }
    auto e = Span("burst", "uart", thread, start, end);
    e["args"] = {{"bytes", text.size()}, {"text", text}};
    events.push_back(std::move(e));
  }
}

}  // namespace

std::vector<ConsoleMessage> ConsoleMessages(const RunResult& result, const FunctionTrace* trace) {
  std::vector<ConsoleMessage> messages;
  if (trace != nullptr) {
    for (const auto& w : trace->writes) {
      messages.push_back(ConsoleMessage{w.picoseconds, w.text, w.text.starts_with(kAssertPrefix)});
    }
    return messages;
  }
  const std::string& text = result.uartText[0];
  const auto& frames = result.uartFrames[0];
  size_t at = 0;
  auto add = [&](size_t begin, size_t end, bool assertion) {
    if (end > begin) {
      // A text position doubles as a frame index, so a message gets the start time of its first
      // byte. Text beyond the recorded frames gets the end time of the run.
      uint64_t time = begin < frames.size() ? frames[begin].start : result.emulatedPicoseconds;
      messages.push_back(ConsoleMessage{time, text.substr(begin, end - begin), assertion});
    }
  };
  while (at < text.size()) {
    size_t report = text.find(kAssertPrefix, at);
    if (report == std::string::npos) {
      add(at, text.size(), false);
      break;
    }
    add(at, report, false);
    size_t close = text.find(kReportEnd, report);
    // A report with no line end, as when the run stopped inside it, extends to the end of the
    // text. For "hi\r\nASSERT [x\r\nbye" the report covers positions 4 to 15, and "hi\r\n" and
    // "bye" become plain messages.
    size_t end = close == std::string::npos ? text.size() : close + kReportEnd.size();
    add(report, end, true);
    at = end;
  }
  return messages;
}

nlohmann::json TimelineJson(const RunResult& result, const FunctionTrace* trace) {
  nlohmann::json events = nlohmann::json::array();
  events.push_back(ThreadName(kTimelineCpuThread, "processor"));

  if (trace != nullptr) {
    for (const auto& s : trace->spans) {
      auto e = Span(s.name, s.inlined ? "inlined" : "function", kTimelineCpuThread, s.start, s.end);
      e["args"] = {{"returned", s.returned}};
      events.push_back(std::move(e));
    }
  }
  // The firmware's instructions cost no emulated time: a span of no length
  // at the moment of the call.
  for (size_t i = 0; i < result.calls.size(); ++i) {
    const auto& c = result.calls[i];
    auto e = Span(c.service, "firmware", kTimelineCpuThread, c.picoseconds, c.picoseconds);
    e["args"] = {
        {"index", i}, {"status", StatusName(c.status)}, {"caller", HexAddress(c.caller)}, {"injected", c.injected}};
    events.push_back(std::move(e));
  }
  for (const auto& m : ConsoleMessages(result, trace)) {
    auto e = Event("i", m.assertion ? "assertion report" : "debug message", m.assertion ? "assert" : "debug",
                   kTimelineCpuThread, m.picoseconds);
    // Scope "t" limits the instant mark to its own thread's track.
    e["s"] = "t";
    e["args"] = {{"text", m.text}};
    events.push_back(std::move(e));
  }
  for (const auto& b : result.breakpoints) {
    auto e = Event("i", "breakpoint", "breakpoint", kTimelineCpuThread, b.picoseconds);
    e["s"] = "t";
    e["args"] = {{"address", HexAddress(b.address)}};
    events.push_back(std::move(e));
  }
  for (const auto& s : result.signals) {
    // The longest text is "port 0x" with eight hex digits, 15 characters and the terminator, so 24
    // bytes are enough.
    char name[24];
    std::snprintf(name, sizeof name, "port 0x%X", s.port);
    auto e = Event("i", name, "signal", kTimelineCpuThread, s.picoseconds);
    e["s"] = "t";
    e["args"] = {{"value", HexAddress(s.value)}, {"width", s.width}};
    events.push_back(std::move(e));
  }

  int thread = kTimelineFirstUartThread;
  for (unsigned i = 0; i < kUartNames.size(); ++i, ++thread) {
    events.push_back(ThreadName(thread, std::string("UART ") + kUartNames[i]));
    AddBursts(result.uartFrames[i], thread, events);
  }
  // After the loop, thread is one past the last named UART, which gives the PCI UART an id of its
  // own.
  if (result.pciUart) {
    events.push_back(ThreadName(thread, "UART pci"));
    AddBursts(result.pciUart->frames, thread, events);
  }

  return nlohmann::json{{"traceEvents", std::move(events)},
                        {"displayTimeUnit", "ns"},
                        {"otherData",
                         {{"image", result.image.path},
                          {"stop", StopName(result.stop)},
                          {"emulated_us", Microseconds(result.emulatedPicoseconds)},
                          {"functions", trace != nullptr}}}};
}

}  // namespace qv::emu
