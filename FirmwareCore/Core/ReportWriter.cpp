#include "ReportWriter.h"

namespace qv::firmware {

namespace {

ReportSink mSink;

constexpr char kHexDigits[] = "0123456789ABCDEF";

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
  Append(Length(keyword), [&](uint64_t i) { return keyword[i]; });
}

void ReportLine::Put(char c) {
  Append(1, [c](uint64_t) { return c; });
}

// Each guest store to RAM is one of the emulator's slow operations, so the
// count stays in a register while characters go out, one store each.
template <typename Next>
void ReportLine::Append(uint64_t length, Next next) {
  uint64_t used = used_;
  for (uint64_t i = 0; i < length; ++i) {
    if (used == kBufferSize) {
      used_ = used;
      Flush(false);
      used = 0;
    }
    buffer_[used++] = static_cast<char8_t>(next(i));
  }
  used_ = used;
}

void ReportLine::Flush(bool ends) {
  if (mSink != nullptr) {
    mSink(reinterpret_cast<const char*>(buffer_), used_, ends);
  }
  used_ = 0;
}

ReportLine& ReportLine::Word(const char* text) {
  Put(' ');
  Append(Length(text), [&](uint64_t i) { return text[i] == ' ' || text[i] == '\n' || text[i] == '\r' ? '_' : text[i]; });
  return *this;
}

ReportLine& ReportLine::Hex(uint64_t value) {
  Append(3, [](uint64_t i) { return " 0x"[i]; });
  int shift = 60;
  while (shift > 0 && ((value >> shift) & 0xF) == 0) {
    shift -= 4;
  }
  Append(static_cast<uint64_t>(shift / 4 + 1), [&](uint64_t i) { return kHexDigits[(value >> (shift - 4 * i)) & 0xF]; });
  return *this;
}

ReportLine& ReportLine::Decimal(uint64_t value) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  Put(' ');
  Append(static_cast<uint64_t>(n), [&](uint64_t i) { return digits[n - 1 - i]; });
  return *this;
}

ReportLine& ReportLine::Guid(const void* guid) {
  // Data1 (32), Data2 (16), Data3 (16) little-endian, then 8 bytes in order.
  const auto* b = static_cast<const uint8_t*>(guid);
  auto hexByte = [&](uint8_t v) {
    Put(kHexDigits[v >> 4]);
    Put(kHexDigits[v & 0xF]);
  };
  Put(' ');
  for (int i = 3; i >= 0; --i) hexByte(b[i]);
  Put('-');
  hexByte(b[5]);
  hexByte(b[4]);
  Put('-');
  hexByte(b[7]);
  hexByte(b[6]);
  Put('-');
  hexByte(b[8]);
  hexByte(b[9]);
  Put('-');
  for (int i = 10; i < 16; ++i) hexByte(b[i]);
  return *this;
}

ReportLine& ReportLine::Bytes(const uint8_t* bytes, uint64_t size) {
  Put(' ');
  Append(2 * size, [&](uint64_t k) {
    const uint8_t b = bytes[k / 2];
    return kHexDigits[k % 2 == 0 ? b >> 4 : b & 0xF];
  });
  return *this;
}

ReportLine& ReportLine::Text(const char* text) {
  Put(' ');
  Append(Length(text), [&](uint64_t i) { return text[i] == '\n' || text[i] == '\r' ? ' ' : text[i]; });
  return *this;
}

void ReportLine::End() { Flush(true); }

}  // namespace qv::firmware
