#include "ReportWriter.h"

namespace qv::firmware {

namespace {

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

void SendReportPiece(uint64_t* buffer, uint64_t used, uint64_t pending, bool ends) {
  if (used % 8 != 0) {
    buffer[used / 8] = pending;
  }
  if (mSink != nullptr) {
    mSink(reinterpret_cast<const char*>(buffer), used, ends);
  }
}

}  // namespace qv::firmware
