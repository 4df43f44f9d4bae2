// Recording DebugLib instance for host tests.
#include "Tests/Support/DebugLibRecorder/DebugRecorder.h"

#include <Library/DebugLib.h>
#include <Library/PrintLib.h>

namespace qv::test {
namespace {
// The driver's debug library formats into a 256-byte stack buffer.
constexpr UINTN kMessageBufferSize = 256;
}  // namespace

std::vector<AssertRecord>& RecordedAsserts() {
  // Built on the first call, so an assertion raised during static initialisation still finds a
  // live list.
  static std::vector<AssertRecord> records;
  return records;
}

std::vector<MessageRecord>& RecordedMessages() {
  static std::vector<MessageRecord> records;
  return records;
}

void ResetDebugRecorder() {
  RecordedAsserts().clear();
  RecordedMessages().clear();
}

bool AssertRecorded(const std::string& description) {
  for (const AssertRecord& record : RecordedAsserts()) {
    if (record.description == description) {
      return true;
    }
  }
  return false;
}

}  // namespace qv::test

VOID EFIAPI DebugVPrint(IN UINTN ErrorLevel, IN CONST CHAR8* Format, IN VA_LIST VaListMarker) {
  CHAR8 Buffer[qv::test::kMessageBufferSize];
  // Keeps Buffer a valid empty string should the formatter return without writing to it.
  Buffer[0] = '\0';
  AsciiVSPrint(Buffer, sizeof Buffer, Format, VaListMarker);
  // The record's std::string copies the text, which must outlive this stack buffer.
  qv::test::RecordedMessages().push_back({ErrorLevel, Buffer});
}

VOID EFIAPI DebugPrint(IN UINTN ErrorLevel, IN CONST CHAR8* Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  DebugVPrint(ErrorLevel, Format, Marker);
  VA_END(Marker);
}

VOID EFIAPI DebugAssert(IN CONST CHAR8* FileName, IN UINTN LineNumber, IN CONST CHAR8* Description) {
  // A std::string cannot be built from a null pointer, so a null argument is recorded as "". The
  // function then returns, and the code after a failed assertion keeps running.
  qv::test::RecordedAsserts().push_back(
      {FileName != nullptr ? FileName : "", LineNumber, Description != nullptr ? Description : ""});
}

// The ASSERT and DEBUG macros ask these before calling in, so a FALSE here would lose records.
BOOLEAN EFIAPI DebugAssertEnabled(VOID) { return TRUE; }
BOOLEAN EFIAPI DebugPrintEnabled(VOID) { return TRUE; }
BOOLEAN EFIAPI DebugPrintLevelEnabled(IN CONST UINTN ErrorLevel) { return TRUE; }
