// The firmware's one report channel: text lines in the format the host
// reads back (docs/firmware-report.md), the same on both machines. Where
// the bytes go is the platform's choice (a sink).
#pragma once

#include <stdint.h>

#include "ReportDigits.h"

namespace qv::firmware {

// Receives a line in pieces: `length` bytes at `text`; `ends` on the last
// piece of a line (the piece holds no line break).
using ReportSink = void (*)(const char* text, uint64_t length, bool ends);

void SetReportSink(ReportSink sink);

inline constexpr uint64_t kReportBufferWords = 64;  // 512 characters a piece

// The text buffer of the line opened at nesting depth `depth` (0 for a line
// opened while none is); lines nest only when a firmware error is reported
// while a line is being written.
uint64_t* OpenReportBuffer();
void CloseReportBuffer();

// Hands the `used` characters of `buffer` to the sink; the characters of
// its last, partial word are still in `pending`.
[[gnu::noinline]] void SendReportPiece(uint64_t* buffer, uint64_t used, uint64_t pending, bool ends);

// One line: words separated by single spaces, ended by End().
//
// Characters go out eight at a time: one store for eight characters, not
// one each. The fields are built where the line is written (always
// inlined), and the text goes to a buffer outside the line object, so the
// object never escapes and its count and pending characters stay in
// registers from the keyword to End. On the emulator a guest store costs
// far more than the shifts that pack characters, and a call per field, with
// its register saves and the count written back, cost more stores than the
// field's own characters.
class ReportLine {
 public:
  [[gnu::always_inline]] explicit ReportLine(const char* keyword) : buffer_(OpenReportBuffer()) {
    PutString(keyword, 0, 0);
  }
  [[gnu::always_inline]] ~ReportLine() { CloseReportBuffer(); }
  ReportLine(const ReportLine&) = delete;
  ReportLine& operator=(const ReportLine&) = delete;
  [[gnu::always_inline]] ReportLine& Word(const char* text);
  [[gnu::always_inline]] ReportLine& Hex(uint64_t value);  // 0x-prefixed, upper case, no leading zeros
  [[gnu::always_inline]] ReportLine& Decimal(uint64_t value);
  [[gnu::always_inline]] ReportLine& Guid(const void* guid);                         // registry form
  [[gnu::always_inline]] ReportLine& Bytes(const uint8_t* bytes, uint64_t size);  // two hex digits a byte
  [[gnu::always_inline]] ReportLine& Text(const char* text);                      // the rest of the line, as it is
  [[gnu::always_inline]] void End() { SendReportPiece(buffer_, used_, pending_, true); }

 private:
  // Appends the first `count` (at most 8) characters of `chars`, the first
  // in the lowest byte; the bytes past them are zero.
  [[gnu::always_inline]] void Put(uint64_t chars, uint64_t count);
  // A NUL-terminated string, bytes matching `special` (up to three, 0 for
  // none) replaced by `replacement`.
  [[gnu::always_inline]] void PutString(const char* text, uint64_t special, char replacement);

  static constexpr uint64_t kBufferSize = kReportBufferWords * 8;
  uint64_t* buffer_;
  uint64_t used_ = 0;     // characters in the line so far, the pending ones included
  uint64_t pending_ = 0;  // the characters of the word not yet stored, the first lowest
};

inline void ReportLine::Put(uint64_t chars, uint64_t count) {
  if (count > kBufferSize - used_) {
    SendReportPiece(buffer_, used_, pending_, false);
    used_ = pending_ = 0;
  }
  const uint64_t at = used_ % 8;
  const uint64_t word = pending_ | (chars << (8 * at));
  if (at + count >= 8) {
    buffer_[used_ / 8] = word;
    pending_ = at == 0 ? 0 : chars >> (64 - 8 * at);  // what did not fit the word
  } else {
    pending_ = word;
  }
  used_ += count;
}

inline void ReportLine::PutString(const char* text, uint64_t special, char replacement) {
  using namespace digits;
  const auto address = reinterpret_cast<uintptr_t>(text);
  const auto* word = reinterpret_cast<const uint8_t*>(address & ~uintptr_t{7});
  uint64_t skip = address & 7;  // bytes of the first word before the string
  for (;; word += 8, skip = 0) {
    const uint64_t bytes = ReadAlignedWord(word);
    const uint64_t nul = ZeroBytes(bytes) & (~uint64_t{0} << (8 * skip));
    const uint64_t end = nul != 0 ? static_cast<uint64_t>(__builtin_ctzll(nul)) / 8 : 8;
    const uint64_t count = end - skip;
    uint64_t chars = (bytes >> (8 * skip)) & (count == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * count)) - 1);
    const uint64_t replace = Matching(chars, special) | Matching(chars, special >> 8) | Matching(chars, special >> 16);
    chars = (chars & ~replace) | (static_cast<uint8_t>(replacement) * kOnes & replace);
    Put(chars, count);
    if (nul != 0) {
      return;
    }
  }
}

inline ReportLine& ReportLine::Word(const char* text) {
  Put(' ', 1);
  PutString(text, ' ' | '\n' << 8 | '\r' << 16, '_');
  return *this;
}

inline ReportLine& ReportLine::Hex(uint64_t value) {
  using digits::HexDigits8;
  const uint64_t digits = value == 0 ? 1 : static_cast<uint64_t>(67 - __builtin_clzll(value)) / 4;
  Put(' ' | '0' << 8 | 'x' << 16, 3);
  const uint64_t low = HexDigits8(static_cast<uint32_t>(value));
  if (digits > 8) {
    Put(HexDigits8(static_cast<uint32_t>(value >> 32)) >> (8 * (16 - digits)), digits - 8);
    Put(low, 8);
  } else {
    Put(low >> (8 * (8 - digits)), digits);
  }
  return *this;
}

inline ReportLine& ReportLine::Decimal(uint64_t value) {
  using digits::DecimalDigits8;
  uint64_t digits = 1;
  while (digits < 20 && value >= digits::kPowersOfTen[digits]) {
    ++digits;
  }
  constexpr uint64_t k8 = 100000000;
  Put(' ', 1);
  if (digits > 16) {
    Put(DecimalDigits8(value / (k8 * k8)) >> (8 * (24 - digits)), digits - 16);
    Put(DecimalDigits8(value / k8 % k8), 8);
  } else if (digits > 8) {
    Put(DecimalDigits8(value / k8) >> (8 * (16 - digits)), digits - 8);
  }
  Put(DecimalDigits8(value % k8) >> (digits > 8 ? 0 : 8 * (8 - digits)), digits > 8 ? 8 : digits);
  return *this;
}

inline ReportLine& ReportLine::Guid(const void* guid) {
  using digits::HexDigits8;
  // Registry form: Data1 (32), Data2 (16), Data3 (16) little-endian, then
  // the 8 bytes of Data4 in order.
  const auto* b = static_cast<const uint8_t*>(guid);
  auto word = [b](int i, int n) {  // n bytes from b[i], the first most significant
    uint32_t v = 0;
    for (int k = 0; k < n; ++k) v = v << 8 | b[i + k];
    return v;
  };
  auto littleEndian = [b](int i, int n) {
    uint32_t v = 0;
    for (int k = n - 1; k >= 0; --k) v = v << 8 | b[i + k];
    return v;
  };
  Put(' ', 1);
  Put(HexDigits8(littleEndian(0, 4)), 8);
  Put('-', 1);
  Put(HexDigits8(littleEndian(4, 2)) >> 32, 4);
  Put('-', 1);
  Put(HexDigits8(littleEndian(6, 2)) >> 32, 4);
  Put('-', 1);
  Put(HexDigits8(word(8, 2)) >> 32, 4);
  Put('-', 1);
  Put(HexDigits8(word(10, 2)) >> 32, 4);
  Put(HexDigits8(word(12, 4)), 8);
  return *this;
}

inline ReportLine& ReportLine::Bytes(const uint8_t* bytes, uint64_t size) {
  using digits::HexDigits8;
  Put(' ', 1);
  uint64_t i = 0;
  // Eight bytes a turn, read as one word: sixteen digits, two stores.
  for (; size - i >= 8; i += 8) {
    uint64_t w;
    __builtin_memcpy(&w, bytes + i, sizeof w);
    Put(HexDigits8(__builtin_bswap32(static_cast<uint32_t>(w))), 8);
    Put(HexDigits8(__builtin_bswap32(static_cast<uint32_t>(w >> 32))), 8);
  }
  if (size - i >= 4) {
    Put(HexDigits8(uint32_t{bytes[i]} << 24 | uint32_t{bytes[i + 1]} << 16 | uint32_t{bytes[i + 2]} << 8 | bytes[i + 3]),
        8);
    i += 4;
  }
  if (i < size) {
    uint32_t rest = 0;
    for (uint64_t k = i; k < size; ++k) rest = rest << 8 | bytes[k];
    const uint64_t digits = 2 * (size - i);
    Put(HexDigits8(rest) >> (8 * (8 - digits)), digits);
  }
  return *this;
}

inline ReportLine& ReportLine::Text(const char* text) {
  Put(' ', 1);
  PutString(text, '\n' | '\r' << 8, ' ');
  return *this;
}

}  // namespace qv::firmware
