// The firmware's one report channel: text lines in the format the host
// reads back (docs/firmware-report.md), the same on both machines. Where
// the bytes go is the platform's choice (a sink).
#pragma once

#include <stdint.h>

namespace qv::firmware {

// Receives a line in pieces: `length` bytes at `text`; `ends` on the last
// piece of a line (the piece holds no line break).
using ReportSink = void (*)(const char* text, uint64_t length, bool ends);

void SetReportSink(ReportSink sink);

// One line: words separated by single spaces, ended by End().
class ReportLine {
 public:
  explicit ReportLine(const char* keyword);
  ReportLine& Word(const char* text);
  ReportLine& Hex(uint64_t value);             // 0x-prefixed, upper case, no leading zeros
  ReportLine& Decimal(uint64_t value);
  ReportLine& Guid(const void* guid);          // registry form
  ReportLine& Bytes(const uint8_t* bytes, uint64_t size);  // two hex digits a byte, no spaces
  ReportLine& Text(const char* text);          // the rest of the line, as it is
  void End();

 private:
  // Appends next(0) .. next(length - 1). What fits the buffer goes in
  // without a call, so the methods above need no stack of their own.
  template <typename Next>
  void Append(uint64_t length, Next next);
  // The rest of Append: a buffer that fills is flushed on the way.
  template <typename Next>
  [[gnu::noinline]] void AppendInPieces(uint64_t length, Next next);
  // Appends characters that fit the buffer.
  template <typename Next>
  void AppendFitting(uint64_t length, Next next);
  void Flush(bool ends);
  static constexpr uint64_t kBufferSize = 512;
  // Characters go out eight to a store: a guest store costs the emulator
  // far more than the shifts that pack them.
  uint64_t buffer_[kBufferSize / 8];
  uint64_t used_ = 0;     // characters in the line so far, the pending ones included
  uint64_t pending_ = 0;  // the characters of the word not yet stored, the first lowest
};

}  // namespace qv::firmware
