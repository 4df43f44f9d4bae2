// Fixture for the debug library's tests: stands in for its neighbours (the
// serial console, the print-level query, the module name) and records, in
// one ordered list, what the library hands to each of them.
//
// Events read:
//   "capture: <text>"  CaptureDebugMessage, with the text it was given
//   "write: <text>"    SerialPortWrite, with exactly the bytes counted
//   "signal 0xD2"      the byte written to port 0xCB0
//   "breakpoint"       CpuBreakpoint
#pragma once

#include <Uefi.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Kit/HostIoLib/HostBus.h"
#include "Tests/Support/ScriptedBus/ScriptedBus.h"

namespace qv::test {

class DebugLibTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The level that the fake GetDebugPrintErrorLevel answers.
  static void SetPrintLevel(UINT32 level);
  // How often the library asked for the level.
  static int PrintLevelQueries();
  // Lengths passed with each capture, in order.
  static const std::vector<UINTN>& CaptureLengths();

  static const std::vector<std::string>& Events();

  // "ASSERT [Quorvalin] <file>(<line>): <description>\r\n"
  static std::string Report(const std::string& file, int line, const std::string& description);

  // A dead loop that is released at once, so a build that wrongly enters it
  // fails its expectations instead of hanging; DeadLoopTurns counts entries.
  static void ReleaseDeadLoopsAtOnce();
  static int DeadLoopTurns();

  ScriptedBus bus_;

 private:
  std::optional<qv::host::ScopedBus> plugged_;
};

}  // namespace qv::test
