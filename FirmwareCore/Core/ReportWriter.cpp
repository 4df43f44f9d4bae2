#include "ReportWriter.h"

#include "ReportFields.h"

namespace qv::firmware {

namespace {

using namespace fields;

ReportSink mSink;
constexpr uint32_t kMaxOpenLines = 4;
uint64_t mLineBuffers[kMaxOpenLines][kReportBufferWords];
uint32_t mOpenLines;

}  // namespace

void SetReportSink(ReportSink sink) { mSink = sink; }

// Deeper than the buffers go (never seen), the deepest lines share the last.
uint64_t* OpenReportBuffer() {
  uint64_t* buffer = mLineBuffers[mOpenLines < kMaxOpenLines ? mOpenLines : kMaxOpenLines - 1];
  ++mOpenLines;
  return buffer;
}

void CloseReportBuffer() { --mOpenLines; }

void SendReportPiece(uint64_t* buffer, LineState state, bool ends) {
  if (state.used % 8 != 0) {
    buffer[state.used / 8] = state.pending;
  }
  if (mSink != nullptr) {
    mSink(reinterpret_cast<const char*>(buffer), state.used, ends);
  }
}

// Each field's common path makes no call (a call's register saves are
// guest stores); what may fill the buffer goes to a path that may.
LineState AppendString(uint64_t* buffer, LineState s, const char* text) {
  return fields::Keyword(buffer, s, text);
}

LineState AppendWord(uint64_t* buffer, LineState s, const char* text) {
  return fields::Word(buffer, s, text);
}

LineState AppendText(uint64_t* buffer, LineState s, const char* text) {
  return StringField<true, kTextSpecial, ' '>(buffer, s, text);
}

LineState AppendHex(uint64_t* buffer, LineState s, uint64_t value) {
  return fields::Hex(buffer, s, value);
}

LineState AppendDecimal(uint64_t* buffer, LineState s, uint64_t value) {
  return fields::Decimal(buffer, s, value);
}

LineState AppendGuid(uint64_t* buffer, LineState s, const void* guid) {
  return BoundedField<kMaxGuid, GuidField<true>, GuidField<false>>(buffer, s, guid);
}

LineState AppendBytes(uint64_t* buffer, LineState s, const uint8_t* bytes, uint64_t size) {
  return BytesField(buffer, s, bytes, size);
}

}  // namespace qv::firmware
