#include "ReportChannel.h"

namespace qv::firmware {

namespace {

ReportSink mSink;
uint64_t mRecords;

}  // namespace

void SetReportSink(ReportSink sink) { mSink = sink; }

void SendRecord(const void* head, uint64_t headBytes, const void* tail, uint64_t tailBytes) {
  ++mRecords;
  if (mSink != nullptr) {
    mSink(head, headBytes, tail, tailBytes);
  }
}

uint64_t RecordsSent() { return mRecords; }

void ResetRecordCount() { mRecords = 0; }

}  // namespace qv::firmware
