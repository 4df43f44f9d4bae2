// Doubles for the debug library's neighbours and the fixture that records
// their calls.
#include "Tests/Library/BaseDebugLibSerialPort/DebugLibFixture.h"

#include <Library/DebugPrintErrorLevelLib.h>
#include <Library/HostSeams.h>
#include <Library/ModuleInfo.h>
#include <Library/SerialPortLib.h>

#include "Library/BaseDebugLibSerialPort/DebugLibHostSeams.h"

namespace qv::test {
namespace {

constexpr std::uint64_t kAssertSignalPort = 0xCB0;

// These live at file scope because the hooks and the library doubles are plain functions with no
// fixture object to reach. They outlast a test, so SetUp has to clear them.
UINT32 gPrintLevel = 0;
int gPrintLevelQueries = 0;
std::vector<std::string> gEvents;
std::vector<UINTN> gCaptureLengths;

void RecordCapture(const CHAR8* message, UINTN length) {
  gCaptureLengths.push_back(length);
  gEvents.push_back("capture: " + std::string(message));
}

void RecordBreakpoint() { gEvents.push_back("breakpoint"); }

int gDeadLoopTurns = 0;

void CountAndRelease(volatile UINTN* halt) {
  ++gDeadLoopTurns;
  *halt = 1;
}

}  // namespace

void DebugLibTest::SetUp() {
  gPrintLevel = 0;
  gPrintLevelQueries = 0;
  gEvents.clear();
  gCaptureLengths.clear();
  gDeadLoopTurns = 0;
  gHostCaptureDebugMessageHook = RecordCapture;
  gHostCpuBreakpointHook = RecordBreakpoint;
  bus_.OnWrite(qv::host::Space::Port, kAssertSignalPort, [](unsigned width, std::uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "signal 0x%llX", static_cast<unsigned long long>(value));
    gEvents.push_back(width == 1 ? text : std::string(text) + " (width " + std::to_string(width) + ")");
  });
  plugged_.emplace(bus_);
}

void DebugLibTest::TearDown() {
  plugged_.reset();
  gHostCaptureDebugMessageHook = nullptr;
  gHostCpuBreakpointHook = nullptr;
  // SetUp does not set this hook; single tests do. Clearing it here keeps one test's hook from
  // running in the next.
  gHostDeadLoopHook = nullptr;
}

void DebugLibTest::SetPrintLevel(UINT32 level) { gPrintLevel = level; }
int DebugLibTest::PrintLevelQueries() { return gPrintLevelQueries; }
const std::vector<UINTN>& DebugLibTest::CaptureLengths() { return gCaptureLengths; }
const std::vector<std::string>& DebugLibTest::Events() { return gEvents; }
void DebugLibTest::ReleaseDeadLoopsAtOnce() { gHostDeadLoopHook = CountAndRelease; }
int DebugLibTest::DeadLoopTurns() { return gDeadLoopTurns; }

std::string DebugLibTest::Report(const std::string& file, int line, const std::string& description) {
  // The report is expected as one single write. A library that sent it in pieces would leave
  // several events and match none of these strings.
  return "write: ASSERT [Quorvalin] " + file + "(" + std::to_string(line) + "): " + description + "\r\n";
}

}  // namespace qv::test

// Has to agree with the name in brackets that Report builds.
CONST CHAR8 gEfiCallerBaseName[] = "Quorvalin";

UINT32 EFIAPI GetDebugPrintErrorLevel(VOID) {
  ++qv::test::gPrintLevelQueries;
  return qv::test::gPrintLevel;
}

UINTN EFIAPI SerialPortWrite(IN UINT8* Buffer, IN UINTN NumberOfBytes) {
  // Takes the text by the byte count, not up to a terminator, so a wrong length shows in the event
  // and a zero length gives "write: ".
  qv::test::gEvents.push_back("write: " + std::string(reinterpret_cast<const char*>(Buffer), NumberOfBytes));
  return NumberOfBytes;
}
