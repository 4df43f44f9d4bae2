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
//
// Characters go out eight at a time: one store and one pass through the
// writer for eight characters, not one each. On the emulator a guest store
// costs far more than the shifts that pack them, and every turn of a loop
// is a block the processor enters.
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
  // A field's count and pending characters, kept in registers while the
  // field goes out and given back to the line once, at its end.
  struct Field {
    explicit Field(ReportLine& owner) : line(owner), used(owner.used_), pending(owner.pending_) {}
    ~Field() {
      line.used_ = used;
      line.pending_ = pending;
    }
    Field(const Field&) = delete;
    Field& operator=(const Field&) = delete;
    ReportLine& line;
    uint64_t used;
    uint64_t pending;
  };
  // Appends the first `count` (at most 8) characters of `chars`, the first
  // in the lowest byte; the bytes past them are zero.
  void Put(Field& f, uint64_t chars, uint64_t count);
  // A NUL-terminated string, bytes matching `special` (up to three, 0 for
  // none) replaced by `replacement`.
  void PutString(Field& f, const char* text, uint64_t special, char replacement);
  // Sends the `used` characters so far as a piece of the line.
  [[gnu::noinline]] void Flush(uint64_t used, uint64_t pending, bool ends);
  static constexpr uint64_t kBufferSize = 512;
  uint64_t buffer_[kBufferSize / 8];
  uint64_t used_ = 0;     // characters in the line so far, the pending ones included
  uint64_t pending_ = 0;  // the characters of the word not yet stored, the first lowest
};

}  // namespace qv::firmware
