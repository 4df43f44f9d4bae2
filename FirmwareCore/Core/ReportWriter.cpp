#include "ReportWriter.h"

namespace qv::firmware {

namespace {

ReportSink mSink;

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

void SetReportSink(ReportSink sink) { mSink = sink; }

ReportLine::ReportLine(const char* keyword) {
  for (const char* p = keyword; *p != '\0'; ++p) {
    Put(*p);
  }
}

void ReportLine::Put(char c) {
  if (used_ == kBufferSize) {
    Flush(false);
  }
  buffer_[used_++] = c;
}

void ReportLine::Flush(bool ends) {
  if (mSink != nullptr) {
    mSink(buffer_, used_, ends);
  }
  used_ = 0;
}

ReportLine& ReportLine::Word(const char* text) {
  Put(' ');
  for (const char* p = text; *p != '\0'; ++p) {
    Put(*p == ' ' || *p == '\n' || *p == '\r' ? '_' : *p);
  }
  return *this;
}

ReportLine& ReportLine::Hex(uint64_t value) {
  Put(' ');
  Put('0');
  Put('x');
  int shift = 60;
  while (shift > 0 && ((value >> shift) & 0xF) == 0) {
    shift -= 4;
  }
  for (; shift >= 0; shift -= 4) {
    Put(kHexDigits[(value >> shift) & 0xF]);
  }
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
  while (n > 0) {
    Put(digits[--n]);
  }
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
  for (uint64_t i = 0; i < size; ++i) {
    Put(kHexDigits[bytes[i] >> 4]);
    Put(kHexDigits[bytes[i] & 0xF]);
  }
  return *this;
}

ReportLine& ReportLine::Text(const char* text) {
  Put(' ');
  for (const char* p = text; *p != '\0'; ++p) {
    Put(*p == '\n' || *p == '\r' ? ' ' : *p);
  }
  return *this;
}

void ReportLine::End() { Flush(true); }

}  // namespace qv::firmware
