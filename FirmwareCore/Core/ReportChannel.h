// The firmware's one report channel: typed records (Contract/ReportRecords.h),
// the same bytes on both machines. Where they go is the platform's choice
// (a sink).
#pragma once

#include <stdint.h>

#include <Contract/ReportRecords.h>

namespace qv::firmware {

namespace report = contract::report;

// Receives one record: `headBytes` at `head` (its header and payload), then
// `tailBytes` at `tail`.
using ReportSink = void (*)(const void* head, uint64_t headBytes, const void* tail, uint64_t tailBytes);

void SetReportSink(ReportSink sink);

// Hands a framed record to the sink and counts it.
void SendRecord(const void* head, uint64_t headBytes, const void* tail, uint64_t tailBytes);
// Records sent since the last reset (the Begin record resets it).
uint64_t RecordsSent();
void ResetRecordCount();

template <typename P>
struct Framed {
  report::RecordHeader header;
  P payload;
};

// One record of `payload`'s kind, with an optional tail.
template <typename P>
[[gnu::always_inline]] inline void Report(const P& payload, const void* tail = nullptr, uint64_t tailBytes = 0) {
  static_assert(sizeof(Framed<P>) == sizeof(report::RecordHeader) + sizeof(P));
  const Framed<P> framed{{static_cast<uint16_t>(P::kKind), 0, static_cast<uint32_t>(sizeof(P) + tailBytes)}, payload};
  SendRecord(&framed, sizeof framed, tail, tailBytes);
}

// A record whose tail is a NUL-terminated text.
template <typename P>
inline void ReportWithText(const P& payload, const char* text) {
  uint64_t length = 0;
  while (text != nullptr && text[length] != '\0') ++length;
  Report(payload, text, length);
}

// Copies a name into a fixed, NUL-padded field.
template <uint64_t kSize>
inline void PutName(char (&field)[kSize], const char* name) {
  uint64_t i = 0;
  for (; name != nullptr && name[i] != '\0' && i < kSize; ++i) field[i] = name[i];
  for (; i < kSize; ++i) field[i] = '\0';
}

}  // namespace qv::firmware
