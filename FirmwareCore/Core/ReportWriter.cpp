#include "ReportWriter.h"

namespace qv::firmware {

namespace {

ReportSink mSink;

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;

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

// 0x80 in each byte of `x` that is zero, 0 elsewhere (exact: no byte's
// borrow reaches its neighbour).
constexpr uint64_t ZeroBytes(uint64_t x) { return ~(((x & kLow7) + kLow7) | x | kLow7); }

// The eight hex digits of `value`, upper case, the most significant in the
// lowest byte: each nibble spread to a byte, then '0'..'9' or 'A'..'F'.
constexpr uint64_t HexDigits8(uint32_t value) {
  uint64_t x = value;
  x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
  x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
  x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0Full;
  x = __builtin_bswap64(x);
  const uint64_t letters = ((x + 0x7676767676767676ull) >> 7) & kOnes;  // the nibbles of 10 and above
  return x + 0x3030303030303030ull + letters * ('A' - '0' - 10);
}

// The eight decimal digits of `value` (below 10^8), the most significant in
// the lowest byte.
constexpr uint64_t DecimalDigits8(uint64_t value) {
  uint64_t digits = 0;
  for (int i = 0; i < 8; ++i) {
    digits = (digits << 8) | ('0' + value % 10);
    value /= 10;
  }
  return digits;
}

// Bytes of `chars` equal to the low byte of `c`, a 0xFF mask; none for 0.
constexpr uint64_t Matching(uint64_t chars, uint64_t c) {
  const uint64_t marks = ZeroBytes(chars ^ ((c & 0xFF) * kOnes));
  return (c & 0xFF) != 0 ? (marks >> 7) * 0xFF : 0;
}

// An aligned eight-byte read of a string's word: none reaches past the word
// that holds the terminating NUL, so none touches a page the string does
// not. The host build's address checker would still call the bytes after
// the NUL an overrun, so it does not look here (and the function is then
// not inlined into code it checks).
__attribute__((no_sanitize("address"))) inline uint64_t ReadAlignedWord(const uint8_t* word) {
  uint64_t bytes;
  __builtin_memcpy(&bytes, __builtin_assume_aligned(word, 8), sizeof bytes);
  return bytes;
}

}  // namespace

void SetReportSink(ReportSink sink) { mSink = sink; }

ReportLine::ReportLine(const char* keyword) {
  Field f(*this);
  PutString(f, keyword, 0, 0);
}

inline void ReportLine::Put(Field& f, uint64_t chars, uint64_t count) {
  if (count > kBufferSize - f.used) {
    Flush(f.used, f.pending, false);
    f.used = f.pending = 0;
  }
  const uint64_t at = f.used % 8;
  const uint64_t word = f.pending | (chars << (8 * at));
  if (at + count >= 8) {
    buffer_[f.used / 8] = word;
    f.pending = at == 0 ? 0 : chars >> (64 - 8 * at);  // what did not fit the word
  } else {
    f.pending = word;
  }
  f.used += count;
}

__attribute__((always_inline)) inline void ReportLine::PutString(Field& f, const char* text, uint64_t special,
                                                                 char replacement) {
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
    Put(f, chars, count);
    if (nul != 0) {
      return;
    }
  }
}

void ReportLine::Flush(uint64_t used, uint64_t pending, bool ends) {
  if (used % 8 != 0) {
    buffer_[used / 8] = pending;
  }
  if (mSink != nullptr) {
    mSink(reinterpret_cast<const char*>(buffer_), used, ends);
  }
  used_ = 0;
  pending_ = 0;
}

ReportLine& ReportLine::Word(const char* text) {
  Field f(*this);
  Put(f, ' ', 1);
  PutString(f, text, ' ' | '\n' << 8 | '\r' << 16, '_');
  return *this;
}

ReportLine& ReportLine::Hex(uint64_t value) {
  Field f(*this);
  const uint64_t digits = value == 0 ? 1 : static_cast<uint64_t>(67 - __builtin_clzll(value)) / 4;
  Put(f, ' ' | '0' << 8 | 'x' << 16, 3);
  const uint64_t low = HexDigits8(static_cast<uint32_t>(value));
  if (digits > 8) {
    Put(f, HexDigits8(static_cast<uint32_t>(value >> 32)) >> (8 * (16 - digits)), digits - 8);
    Put(f, low, 8);
  } else {
    Put(f, low >> (8 * (8 - digits)), digits);
  }
  return *this;
}

ReportLine& ReportLine::Decimal(uint64_t value) {
  Field f(*this);
  uint64_t digits = 1;
  while (digits < 20 && value >= kPowersOfTen[digits]) {
    ++digits;
  }
  constexpr uint64_t k8 = 100000000;
  Put(f, ' ', 1);
  if (digits > 16) {
    Put(f, DecimalDigits8(value / (k8 * k8)) >> (8 * (24 - digits)), digits - 16);
    Put(f, DecimalDigits8(value / k8 % k8), 8);
  } else if (digits > 8) {
    Put(f, DecimalDigits8(value / k8) >> (8 * (16 - digits)), digits - 8);
  }
  Put(f, DecimalDigits8(value % k8) >> (digits > 8 ? 0 : 8 * (8 - digits)), digits > 8 ? 8 : digits);
  return *this;
}

ReportLine& ReportLine::Guid(const void* guid) {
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
  Field f(*this);
  Put(f, ' ', 1);
  Put(f, HexDigits8(littleEndian(0, 4)), 8);
  Put(f, '-', 1);
  Put(f, HexDigits8(littleEndian(4, 2)) >> 32, 4);
  Put(f, '-', 1);
  Put(f, HexDigits8(littleEndian(6, 2)) >> 32, 4);
  Put(f, '-', 1);
  Put(f, HexDigits8(word(8, 2)) >> 32, 4);
  Put(f, '-', 1);
  Put(f, HexDigits8(word(10, 2)) >> 32, 4);
  Put(f, HexDigits8(word(12, 4)), 8);
  return *this;
}

ReportLine& ReportLine::Bytes(const uint8_t* bytes, uint64_t size) {
  Field f(*this);
  Put(f, ' ', 1);
  uint64_t i = 0;
  for (; size - i >= 4; i += 4) {
    Put(f,
        HexDigits8(uint32_t{bytes[i]} << 24 | uint32_t{bytes[i + 1]} << 16 | uint32_t{bytes[i + 2]} << 8 | bytes[i + 3]),
        8);
  }
  if (i < size) {
    uint32_t rest = 0;
    for (uint64_t k = i; k < size; ++k) rest = rest << 8 | bytes[k];
    const uint64_t digits = 2 * (size - i);
    Put(f, HexDigits8(rest) >> (8 * (8 - digits)), digits);
  }
  return *this;
}

ReportLine& ReportLine::Text(const char* text) {
  Field f(*this);
  Put(f, ' ', 1);
  PutString(f, text, '\n' | '\r' << 8, ' ');
  return *this;
}

void ReportLine::End() { Flush(used_, pending_, true); }

}  // namespace qv::firmware
