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

inline constexpr uint64_t kReportBufferWords = 64;  // 512 characters a piece

// Where a line stands: its characters so far, the pending ones included,
// and the characters of its last word not yet stored (the first lowest).
struct LineState {
  uint64_t used;
  uint64_t pending;
};

// The text buffer of a line opened at the present nesting depth (lines
// nest only when a firmware error is reported while a line is written).
uint64_t* OpenReportBuffer();
void CloseReportBuffer();

// The fields, each appended to `buffer` at `state`: out of line, so their
// code is translated once, and with the state passed and returned in
// registers.
[[gnu::noinline]] LineState AppendString(uint64_t* buffer, LineState state, const char* text);  // as it is
[[gnu::noinline]] LineState AppendWord(uint64_t* buffer, LineState state, const char* text);
[[gnu::noinline]] LineState AppendHex(uint64_t* buffer, LineState state, uint64_t value);
[[gnu::noinline]] LineState AppendDecimal(uint64_t* buffer, LineState state, uint64_t value);
[[gnu::noinline]] LineState AppendGuid(uint64_t* buffer, LineState state, const void* guid);
[[gnu::noinline]] LineState AppendBytes(uint64_t* buffer, LineState state, const uint8_t* bytes, uint64_t size);
[[gnu::noinline]] LineState AppendText(uint64_t* buffer, LineState state, const char* text);
// Hands the line so far to the sink.
[[gnu::noinline]] void SendReportPiece(uint64_t* buffer, LineState state, bool ends);

// One line: words separated by single spaces, ended by End().
//
// Characters go out eight at a time: one store for eight characters, not
// one each. On the emulator a guest store costs far more than the shifts
// that pack characters, and a field written back to the line object after
// each call cost more stores than its characters. So the object never
// escapes (its text lives in a buffer outside it, and the fields take and
// give back its state by value): the state stays in registers from the
// keyword to End.
class ReportLine {
 public:
  [[gnu::always_inline]] explicit ReportLine(const char* keyword)
      : buffer_(OpenReportBuffer()), state_(AppendString(buffer_, LineState{0, 0}, keyword)) {}
  [[gnu::always_inline]] ~ReportLine() { CloseReportBuffer(); }
  ReportLine(const ReportLine&) = delete;
  ReportLine& operator=(const ReportLine&) = delete;

  [[gnu::always_inline]] ReportLine& Word(const char* text) { return Set(AppendWord(buffer_, state_, text)); }
  // 0x-prefixed, upper case, no leading zeros
  [[gnu::always_inline]] ReportLine& Hex(uint64_t value) { return Set(AppendHex(buffer_, state_, value)); }
  [[gnu::always_inline]] ReportLine& Decimal(uint64_t value) { return Set(AppendDecimal(buffer_, state_, value)); }
  // registry form
  [[gnu::always_inline]] ReportLine& Guid(const void* guid) { return Set(AppendGuid(buffer_, state_, guid)); }
  // two hex digits a byte, no spaces
  [[gnu::always_inline]] ReportLine& Bytes(const uint8_t* bytes, uint64_t size) {
    return Set(AppendBytes(buffer_, state_, bytes, size));
  }
  // the rest of the line, as it is
  [[gnu::always_inline]] ReportLine& Text(const char* text) { return Set(AppendText(buffer_, state_, text)); }
  [[gnu::always_inline]] void End() { SendReportPiece(buffer_, state_, true); }

 private:
  [[gnu::always_inline]] ReportLine& Set(LineState state) {
    state_ = state;
    return *this;
  }

  uint64_t* buffer_;
  LineState state_;
};

}  // namespace qv::firmware
