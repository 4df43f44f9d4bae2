#include "ReportWriter.h"

namespace qv::firmware {

namespace {

ReportSink mSink;

constexpr char kHexDigits[] = "0123456789ABCDEF";

constexpr uint64_t kPowersOfTen[20] = {1,
                                       10,
                                       100,
                                       1000,
                                       10000,
                                       100000,
                                       1000000,
                                       10000000,
                                       100000000,
                                       1000000000,
                                       10000000000,
                                       100000000000,
                                       1000000000000,
                                       10000000000000,
                                       100000000000000,
                                       1000000000000000,
                                       10000000000000000,
                                       100000000000000000,
                                       1000000000000000000,
                                       10000000000000000000u};

uint64_t Length(const char* text) {
  uint64_t n = 0;
  while (text[n] != '\0') {
    ++n;
  }
  return n;
}

}  // namespace

void SetReportSink(ReportSink sink) { mSink = sink; }

ReportLine::ReportLine(const char* keyword) {
  Append(Length(keyword), [keyword](uint64_t i) { return keyword[i]; });
}

// The count and the pending word stay in registers while characters go
// out, a store for every eight (little-endian, so the buffer reads in order).
template <typename Next>
void ReportLine::Append(uint64_t length, Next next) {
  if (length > kBufferSize - used_) {
    AppendInPieces(length, next);
  } else {
    AppendFitting(length, next);
  }
}

template <typename Next>
void ReportLine::AppendFitting(uint64_t length, Next next) {
  uint64_t used = used_;
  uint64_t word = pending_;
  for (uint64_t i = 0; i < length; ++i) {
    word |= uint64_t{static_cast<uint8_t>(next(i))} << (8 * (used % 8));
    if (++used % 8 == 0) {
      buffer_[used / 8 - 1] = word;
      word = 0;
    }
  }
  used_ = used;
  pending_ = word;
}

template <typename Next>
void ReportLine::AppendInPieces(uint64_t length, Next next) {
  for (uint64_t done = 0; done < length;) {
    if (used_ == kBufferSize) {
      Flush(false);
    }
    uint64_t piece = length - done < kBufferSize - used_ ? length - done : kBufferSize - used_;
    AppendFitting(piece, [&](uint64_t i) { return next(done + i); });
    done += piece;
  }
}

void ReportLine::Flush(bool ends) {
  if (used_ % 8 != 0) {
    buffer_[used_ / 8] = pending_;
  }
  if (mSink != nullptr) {
    mSink(reinterpret_cast<const char*>(buffer_), used_, ends);
  }
  used_ = 0;
  pending_ = 0;
}

// Each field is one Append: its leading space and its characters.
ReportLine& ReportLine::Word(const char* text) {
  Append(Length(text) + 1, [text](uint64_t i) {
    char c = i == 0 ? ' ' : text[i - 1];
    return i != 0 && (c == ' ' || c == '\n' || c == '\r') ? '_' : c;
  });
  return *this;
}

ReportLine& ReportLine::Hex(uint64_t value) {
  int shift = 60;
  while (shift > 0 && ((value >> shift) & 0xF) == 0) {
    shift -= 4;
  }
  // " 0x", then the digits from the highest.
  Append(static_cast<uint64_t>(shift / 4 + 4), [value, shift](uint64_t i) {
    return i < 3 ? " 0x"[i] : kHexDigits[(value >> (shift - 4 * (i - 3))) & 0xF];
  });
  return *this;
}

ReportLine& ReportLine::Decimal(uint64_t value) {
  uint64_t digits = 1;
  while (digits < 20 && value >= kPowersOfTen[digits]) {
    ++digits;
  }
  Append(digits + 1, [value, digits](uint64_t i) {
    return i == 0 ? ' ' : static_cast<char>('0' + value / kPowersOfTen[digits - i] % 10);
  });
  return *this;
}

ReportLine& ReportLine::Guid(const void* guid) {
  // Registry form: Data1 (32), Data2 (16), Data3 (16) little-endian, then
  // 8 bytes in order; the byte behind each pair of digits.
  static constexpr uint8_t kByteOfDigitPair[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  const auto* b = static_cast<const uint8_t*>(guid);
  Append(37, [b](uint64_t i) {
    if (i == 0) return ' ';
    uint64_t at = i - 1;  // in "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"
    if (at == 8 || at == 13 || at == 18 || at == 23) return '-';
    uint64_t digit = at - (at > 8) - (at > 13) - (at > 18) - (at > 23);
    uint8_t v = b[kByteOfDigitPair[digit / 2]];
    return kHexDigits[digit % 2 == 0 ? v >> 4 : v & 0xF];
  });
  return *this;
}

ReportLine& ReportLine::Bytes(const uint8_t* bytes, uint64_t size) {
  Append(2 * size + 1, [bytes](uint64_t k) {
    if (k == 0) return ' ';
    const uint8_t b = bytes[(k - 1) / 2];
    return kHexDigits[k % 2 == 1 ? b >> 4 : b & 0xF];
  });
  return *this;
}

ReportLine& ReportLine::Text(const char* text) {
  Append(Length(text) + 1, [text](uint64_t i) {
    char c = i == 0 ? ' ' : text[i - 1];
    return c == '\n' || c == '\r' ? ' ' : c;
  });
  return *this;
}

void ReportLine::End() { Flush(true); }

}  // namespace qv::firmware
