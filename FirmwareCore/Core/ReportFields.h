// The report writer's fields as inline templates: out of line in the
// writer's Append functions, and inline in a HotReportLine, for the lines
// written on every service call and pool buffer.
#pragma once

#include "ReportDigits.h"
#include "ReportWriter.h"

namespace qv::firmware::fields {

using namespace digits;

inline constexpr uint64_t kBufferSize = kReportBufferWords * 8;

// Appends the first `count` (at most 8) characters of `chars`, the first
// in the lowest byte; the bytes past them are zero. With `kRoom` the caller
// knows they fit; without it a full buffer goes to the sink first.
template <bool kRoom>
[[gnu::always_inline]] inline void Put(uint64_t* buffer, LineState& s, uint64_t chars, uint64_t count) {
  if (!kRoom && count > kBufferSize - s.used) {
    SendReportPiece(buffer, s, false);
    s = LineState{0, 0};
  }
  const uint64_t at = s.used % 8;
  const uint64_t word = s.pending | (chars << (8 * at));
  if (at + count >= 8) {
    buffer[s.used / 8] = word;
    s.pending = at == 0 ? 0 : chars >> (64 - 8 * at);  // what did not fit the word
  } else {
    s.pending = word;
  }
  s.used += count;
}

[[gnu::always_inline]] inline bool HasRoom(const LineState& s, uint64_t characters) { return characters <= kBufferSize - s.used; }

// A NUL-terminated string, bytes matching `kSpecial` (up to three, 0 for
// none) replaced by `kReplacement`. With `kRoom`, it returns false (having
// appended only whole words before it) at the first word that may not fit,
// leaving `text` at that word's first character.
template <bool kRoom, uint64_t kSpecial, char kReplacement>
[[gnu::always_inline]] inline bool PutString(uint64_t* buffer, LineState& s, const char*& text) {
  const auto address = reinterpret_cast<uintptr_t>(text);
  const auto* word = reinterpret_cast<const uint8_t*>(address & ~uintptr_t{7});
  uint64_t skip = address & 7;  // bytes of the first word before the string
  for (;; word += 8, skip = 0) {
    if (kRoom && !HasRoom(s, 8)) {
      text = reinterpret_cast<const char*>(word + skip);
      return false;
    }
    const uint64_t bytes = ReadAlignedWord(word);
    const uint64_t nul = ZeroBytes(bytes) & (~uint64_t{0} << (8 * skip));
    const uint64_t end = nul != 0 ? static_cast<uint64_t>(__builtin_ctzll(nul)) / 8 : 8;
    const uint64_t count = end - skip;
    uint64_t chars = (bytes >> (8 * skip)) & (count == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * count)) - 1);
    if constexpr (kSpecial != 0) {
      const uint64_t replace =
          Matching(chars, kSpecial) | Matching(chars, kSpecial >> 8) | Matching(chars, kSpecial >> 16);
      chars = (chars & ~replace) | (static_cast<uint8_t>(kReplacement) * kOnes & replace);
    }
    Put<kRoom>(buffer, s, chars, count);
    if (nul != 0) {
      return true;
    }
  }
}

inline constexpr uint64_t kWordSpecial = ' ' | '\n' << 8 | '\r' << 16;
inline constexpr uint64_t kTextSpecial = '\n' | '\r' << 8;

// The rest of a string (after a space, with `kSpace`) when the buffer may
// fill (rare: a line's fields nearly always fit its 512 characters). Out of
// line, so that the common path makes no call and saves no registers on
// the guest stack.
template <bool kSpace, uint64_t kSpecial, char kReplacement>
[[gnu::noinline]] LineState FinishString(uint64_t* buffer, LineState s, const char* text) {
  if (kSpace) {
    Put<false>(buffer, s, ' ', 1);
  }
  PutString<false, kSpecial, kReplacement>(buffer, s, text);
  return s;
}

// A string with a leading space unless `kSpace` is false.
template <bool kSpace, uint64_t kSpecial, char kReplacement>
[[gnu::always_inline]] inline LineState StringField(uint64_t* buffer, LineState s, const char* text) {
  if (kSpace) {
    if (!HasRoom(s, 1)) {
      return FinishString<true, kSpecial, kReplacement>(buffer, s, text);
    }
    Put<true>(buffer, s, ' ', 1);
  }
  if (!PutString<true, kSpecial, kReplacement>(buffer, s, text)) {
    return FinishString<false, kSpecial, kReplacement>(buffer, s, text);
  }
  return s;
}

template <bool kRoom>
[[gnu::always_inline]] inline LineState HexField(uint64_t* buffer, LineState s, uint64_t value) {
  const uint64_t digits = value == 0 ? 1 : static_cast<uint64_t>(67 - __builtin_clzll(value)) / 4;
  Put<kRoom>(buffer, s, ' ' | '0' << 8 | 'x' << 16, 3);
  const uint64_t low = HexDigits8(static_cast<uint32_t>(value));
  if (digits > 8) {
    Put<kRoom>(buffer, s, HexDigits8(static_cast<uint32_t>(value >> 32)) >> (8 * (16 - digits)), digits - 8);
    Put<kRoom>(buffer, s, low, 8);
  } else {
    Put<kRoom>(buffer, s, low >> (8 * (8 - digits)), digits);
  }
  return s;
}
inline constexpr uint64_t kMaxHex = 19;

template <bool kRoom>
[[gnu::always_inline]] inline LineState DecimalField(uint64_t* buffer, LineState s, uint64_t value) {
  uint64_t digits = 1;
  while (digits < 20 && value >= kPowersOfTen[digits]) {
    ++digits;
  }
  constexpr uint64_t k8 = 100000000;
  Put<kRoom>(buffer, s, ' ', 1);
  if (digits > 16) {
    Put<kRoom>(buffer, s, DecimalDigits8(value / (k8 * k8)) >> (8 * (24 - digits)), digits - 16);
    Put<kRoom>(buffer, s, DecimalDigits8(value / k8 % k8), 8);
  } else if (digits > 8) {
    Put<kRoom>(buffer, s, DecimalDigits8(value / k8) >> (8 * (16 - digits)), digits - 8);
  }
  Put<kRoom>(buffer, s, DecimalDigits8(value % k8) >> (digits > 8 ? 0 : 8 * (8 - digits)), digits > 8 ? 8 : digits);
  return s;
}
inline constexpr uint64_t kMaxDecimal = 21;

template <bool kRoom>
inline LineState GuidField(uint64_t* buffer, LineState s, const void* guid) {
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
  Put<kRoom>(buffer, s, ' ', 1);
  Put<kRoom>(buffer, s, HexDigits8(littleEndian(0, 4)), 8);
  Put<kRoom>(buffer, s, '-', 1);
  Put<kRoom>(buffer, s, HexDigits8(littleEndian(4, 2)) >> 32, 4);
  Put<kRoom>(buffer, s, '-', 1);
  Put<kRoom>(buffer, s, HexDigits8(littleEndian(6, 2)) >> 32, 4);
  Put<kRoom>(buffer, s, '-', 1);
  Put<kRoom>(buffer, s, HexDigits8(word(8, 2)) >> 32, 4);
  Put<kRoom>(buffer, s, '-', 1);
  Put<kRoom>(buffer, s, HexDigits8(word(10, 2)) >> 32, 4);
  Put<kRoom>(buffer, s, HexDigits8(word(12, 4)), 8);
  return s;
}
inline constexpr uint64_t kMaxGuid = 37;

// Four bytes as eight hex digits, the first byte first.
inline uint64_t BytesDigits(uint32_t littleEndianBytes) { return HexDigits8(__builtin_bswap32(littleEndianBytes)); }

inline LineState BytesField(uint64_t* buffer, LineState s, const uint8_t* bytes, uint64_t size) {
  Put<false>(buffer, s, ' ', 1);
  uint64_t i = 0;
  // Eight bytes a turn, read as one word: sixteen digits, two stores.
  for (; size - i >= 8; i += 8) {
    uint64_t w;
    __builtin_memcpy(&w, bytes + i, sizeof w);
    if (HasRoom(s, 16)) {
      Put<true>(buffer, s, BytesDigits(static_cast<uint32_t>(w)), 8);
      Put<true>(buffer, s, BytesDigits(static_cast<uint32_t>(w >> 32)), 8);
    } else {
      Put<false>(buffer, s, BytesDigits(static_cast<uint32_t>(w)), 8);
      Put<false>(buffer, s, BytesDigits(static_cast<uint32_t>(w >> 32)), 8);
    }
  }
  if (size - i >= 4) {
    uint32_t w;
    __builtin_memcpy(&w, bytes + i, sizeof w);
    Put<false>(buffer, s, BytesDigits(w), 8);
    i += 4;
  }
  if (i < size) {
    uint32_t rest = 0;
    for (uint64_t k = i; k < size; ++k) rest = rest << 8 | bytes[k];
    const uint64_t digits = 2 * (size - i);
    Put<false>(buffer, s, HexDigits8(rest) >> (8 * (8 - digits)), digits);
  }
  return s;
}

// A field of at most `kMax` characters: `kRoomy` when they fit what is
// left of the buffer, else `kFilling` out of line, which may hand the
// buffer to the sink first.
template <auto kFilling, typename Arg>
[[gnu::noinline]] LineState Filling(uint64_t* buffer, LineState s, Arg arg) {
  return kFilling(buffer, s, arg);
}

template <uint64_t kMax, auto kRoomy, auto kFilling, typename Arg>
[[gnu::always_inline]] inline LineState BoundedField(uint64_t* buffer, LineState s, Arg arg) {
  return HasRoom(s, kMax) ? kRoomy(buffer, s, arg) : Filling<kFilling>(buffer, s, arg);
}

// Each field as the writer's Append function and a HotReportLine make it.
[[gnu::always_inline]] inline LineState Keyword(uint64_t* buffer, LineState s, const char* text) {
  return StringField<false, 0, 0>(buffer, s, text);
}
[[gnu::always_inline]] inline LineState Word(uint64_t* buffer, LineState s, const char* text) {
  return StringField<true, kWordSpecial, '_'>(buffer, s, text);
}
[[gnu::always_inline]] inline LineState Hex(uint64_t* buffer, LineState s, uint64_t value) {
  return BoundedField<kMaxHex, HexField<true>, HexField<false>>(buffer, s, value);
}
[[gnu::always_inline]] inline LineState Decimal(uint64_t* buffer, LineState s, uint64_t value) {
  return BoundedField<kMaxDecimal, DecimalField<true>, DecimalField<false>>(buffer, s, value);
}

}  // namespace qv::firmware::fields

namespace qv::firmware {

// A ReportLine for the lines every service call and pool buffer writes:
// its fields inline, so that the line costs one function's register saves
// on the guest stack (guest stores, dear on the emulator), not one a field.
class HotReportLine {
 public:
  [[gnu::always_inline]] explicit HotReportLine(const char* keyword)
      : buffer_(OpenReportBuffer()), state_(fields::Keyword(buffer_, LineState{0, 0}, keyword)) {}
  [[gnu::always_inline]] ~HotReportLine() { CloseReportBuffer(); }
  HotReportLine(const HotReportLine&) = delete;
  HotReportLine& operator=(const HotReportLine&) = delete;

  [[gnu::always_inline]] HotReportLine& Word(const char* text) { return Set(fields::Word(buffer_, state_, text)); }
  [[gnu::always_inline]] HotReportLine& Hex(uint64_t value) { return Set(fields::Hex(buffer_, state_, value)); }
  [[gnu::always_inline]] HotReportLine& Decimal(uint64_t value) { return Set(fields::Decimal(buffer_, state_, value)); }
  [[gnu::always_inline]] void End() { SendReportPiece(buffer_, state_, true); }

 private:
  [[gnu::always_inline]] HotReportLine& Set(LineState state) {
    state_ = state;
    return *this;
  }

  uint64_t* buffer_;
  LineState state_;
};

}  // namespace qv::firmware
