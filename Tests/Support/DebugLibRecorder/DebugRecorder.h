// DebugLib for host tests: every DebugAssert and every DebugPrint/DebugVPrint
// is recorded instead of reaching a serial port. Assertions and prints are
// always enabled, at every level. Link qv_DebugLibRecorder together with
// qv_BasePrintLib and qv_BaseLib (messages are formatted by AsciiVSPrint into
// 256 bytes, as the driver's own debug library does).
#pragma once

#include <Base.h>

#include <string>
#include <vector>

namespace qv::test {

struct AssertRecord {
  std::string file;  // as passed: the file name without directories
  UINTN line;
  std::string description;  // the expanded expression text
};

struct MessageRecord {
  UINTN level;
  std::string text;  // formatted, at most 255 characters
};

std::vector<AssertRecord>& RecordedAsserts();
std::vector<MessageRecord>& RecordedMessages();

// Forgets everything recorded so far; call it at the start of each test.
void ResetDebugRecorder();

// TRUE when some recorded assertion carries exactly this description.
bool AssertRecorded(const std::string& description);

}  // namespace qv::test
