// Bounds-checked reading over an immutable byte span, shared by the PE32+
// and firmware-volume readers. Freestanding: no heap, no exceptions, no
// standard library beyond the compiler's own <stddef.h> and <stdint.h>.
//
// Every read names the field it reads; a read that does not fit the span,
// or a size that overflows, comes back as an Error naming that field and
// the byte offset (relative to the start of the outermost input) where it
// lies. Callers get plain description structs and never re-read raw bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

// See Result below. One macro decides, never the kind of build: the host's
// readers are compiled freestanding and their callers hosted, and a Result
// must have one layout in every file of a program.
#if defined(QV_CHECKED_RESULTS)
#define QV_RESULTS_CHECKED 1
#include <stdio.h>
#include <stdlib.h>
#else
#define QV_RESULTS_CHECKED 0
#endif

namespace qv::formats {

enum class ErrorKind : uint8_t {
  kNone = 0,
  kTruncated,       // the field or region runs past the end of the input
  kBadSignature,    // a magic number or signature does not match
  kBadValue,        // a field holds a value the format does not allow
  kBadChecksum,     // a checksum does not sum to the required value
  kOverflow,        // adding sizes/offsets overflows 64 bits
  kOutOfBounds,     // a region lies outside its container (file, image, volume)
  kMisaligned,      // an offset or size breaks the format's alignment
  kUnsupported,     // valid for the format, but not something this reader handles
  kNotFound,        // a lookup (file, section instance) found nothing
  kBufferTooSmall,  // the caller's destination is too small
  kTooMany,         // more entries than the fixed-size description holds
  kDuplicate,       // a name that must be unique appears twice
  kNotRelocatable,  // an image without base relocations, asked to load elsewhere
};

// What the field should have held, for the message: "expected at most 0x200".
enum class Expect : uint8_t {
  kNothing = 0,  // no expected value to show
  kEqual,
  kAtLeast,
  kAtMost,
  kMultipleOf,
  kPowerOfTwo,  // no value; `expected` is unused
  kUnique,      // `expected` is the offset of the entry it repeats
  kBytesLeft,   // a field read past the end: `value` is its width, `expected` the bytes left
};

// Short lower-case name: "truncated", "bad checksum", ...
const char* ErrorKindName(ErrorKind kind);

struct Error {
  ErrorKind kind = ErrorKind::kNone;
  const char* field = "";  // static text naming the field, e.g. "FvLength"
  uint64_t offset = 0;     // byte offset of the field in the outermost input
  uint64_t value = 0;      // the value stored in that field
  Expect expect = Expect::kNothing;
  uint64_t expected = 0;  // what `expect` compares against

  constexpr bool ok() const { return kind == ErrorKind::kNone; }
};

inline constexpr Error MakeError(ErrorKind kind, const char* field, uint64_t offset, uint64_t value = 0) {
  return Error{kind, field, offset, value, Expect::kNothing, 0};
}
// An error that also says what the field should hold.
inline constexpr Error MakeError(ErrorKind kind, const char* field, uint64_t offset, uint64_t value, Expect expect,
                                 uint64_t expected = 0) {
  return Error{kind, field, offset, value, expect, expected};
}

// One line, NUL-terminated, cut to fit: "IntegrityCheck.Header at offset
// 0x58: stored 0x12, expected 0x34 (bad checksum)". Returns the length
// written (without NUL).
size_t FormatError(const Error& error, char* buffer, size_t size);

// Builds with QV_CHECKED_RESULTS (the host build with the sanitizers, as
// the test command's) check every Result: reading value() or error()
// before ok() (or the bool conversion) was asked, or reading the side it
// does not hold, stops the program with a message. The firmware's and the
// image's builds do not.
#if QV_RESULTS_CHECKED
[[noreturn]] inline void ResultMisread(const char* what) {
  fprintf(stderr, "Result misread: %s\n", what);
  abort();
}
#endif

// A value or the error that prevented it. T is a plain struct or scalar.
// Test it first; then read value() after ok(), error() after not ok().
template <typename T>
class [[nodiscard]] Result {
 public:
  constexpr Result() = default;
  constexpr Result(const T& v) : value_(v) {}      // NOLINT: implicit on purpose
  constexpr Result(const Error& e) : error_(e) {}  // NOLINT: implicit on purpose

  constexpr bool ok() const {
#if QV_RESULTS_CHECKED
    tested_ = true;
#endif
    return error_.ok();
  }
  constexpr explicit operator bool() const { return ok(); }

  constexpr const T& value() const {
    Require(error_.ok(), "value() of a Result that holds an error, or before it was tested");
    return value_;
  }
  constexpr const Error& error() const {
    Require(!error_.ok(), "error() of a Result that holds a value, or before it was tested");
    return error_;
  }

  // The error, or a success Error when it holds a value; a test too.
  constexpr Error ErrorOrNone() const {
    ok();
    return error_;
  }

  // For a reader that builds a large value where it lies (no copy): its
  // storage, then the error it ended with.
  constexpr T& Storage() { return value_; }
  constexpr void SetError(const Error& e) { error_ = e; }

 private:
  constexpr void Require(bool holds, const char* what) const {
#if QV_RESULTS_CHECKED
    if (!tested_ || !holds) {
      ResultMisread(what);
    }
#else
    (void)holds;
    (void)what;
#endif
  }

  T value_{};
  Error error_{};
#if QV_RESULTS_CHECKED
  mutable bool tested_ = false;
#endif
};

// a + b, or false when the sum does not fit 64 bits.
inline constexpr bool CheckedAdd(uint64_t a, uint64_t b, uint64_t* sum) { return !__builtin_add_overflow(a, b, sum); }
inline constexpr bool CheckedMul(uint64_t a, uint64_t b, uint64_t* product) {
  return !__builtin_mul_overflow(a, b, product);
}
// Rounds up to a power-of-two alignment; false on overflow.
inline constexpr bool IsPowerOfTwo(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }
inline constexpr bool CheckedAlignUp(uint64_t value, uint64_t alignment, uint64_t* aligned) {
  uint64_t sum = 0;
  if (!CheckedAdd(value, alignment - 1, &sum)) {
    return false;
  }
  *aligned = sum & ~(alignment - 1);
  return true;
}

// An immutable view of bytes. `origin` is the offset of data[0] within the
// outermost input, so errors from nested views still report file offsets.
struct ByteSpan {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  uint64_t origin = 0;

  // The sub-view [offset, offset + length) or a kTruncated/kOverflow error
  // naming `field`. Inline for the reason given at the reads below.
  [[gnu::always_inline]] Result<ByteSpan> Sub(uint64_t offset, uint64_t length, const char* field) const {
    if (offset <= size && size - offset >= length) {  // no overflow: offset + length <= size
      return ByteSpan{data + offset, length, origin + offset};
    }
    return SubError(offset, length, field);
  }
  // Everything from `offset` to the end.
  [[gnu::always_inline]] Result<ByteSpan> From(uint64_t offset, const char* field) const {
    if (offset <= size) {
      return ByteSpan{data + offset, size - offset, origin + offset};
    }
    return FromError(offset, field);
  }

  // Little-endian fields. A read that fits is inline, always (the
  // compiler's choice left some out of line), so the caller keeps the
  // Result in registers: the firmware's readers would otherwise store a
  // 56-byte Result for every field. The error is built out of line.
  [[gnu::always_inline]] Result<uint8_t> U8(uint64_t offset, const char* field) const {
    return Read<uint8_t, 1>(offset, field);
  }
  [[gnu::always_inline]] Result<uint16_t> U16(uint64_t offset, const char* field) const {
    return Read<uint16_t, 2>(offset, field);
  }
  [[gnu::always_inline]] Result<uint32_t> U24(uint64_t offset, const char* field) const {
    return Read<uint32_t, 3>(offset, field);
  }
  [[gnu::always_inline]] Result<uint32_t> U32(uint64_t offset, const char* field) const {
    return Read<uint32_t, 4>(offset, field);
  }
  [[gnu::always_inline]] Result<uint64_t> U64(uint64_t offset, const char* field) const {
    return Read<uint64_t, 8>(offset, field);
  }

  // Copies `length` bytes at `offset` to `out`.
  Error Copy(uint64_t offset, uint64_t length, uint8_t* out, const char* field) const;

  // The errors of a Sub, a From and a `width`-byte read that do not fit.
  Error SubError(uint64_t offset, uint64_t length, const char* field) const;
  Error FromError(uint64_t offset, const char* field) const;
  Error ReadError(uint64_t offset, unsigned width, const char* field) const;

  template <typename T, unsigned Width>
  [[gnu::always_inline]] Result<T> Read(uint64_t offset, const char* field) const {
    if (offset <= size && size - offset >= Width) {  // no overflow: offset + Width <= size
      uint64_t value = 0;
      for (unsigned i = Width; i > 0; --i) {
        value = (value << 8) | data[offset + i - 1];
      }
      return static_cast<T>(value);
    }
    return ReadError(offset, Width, field);
  }
};

inline ByteSpan MakeSpan(const void* data, uint64_t size) {
  return ByteSpan{static_cast<const uint8_t*>(data), size, 0};
}

}  // namespace qv::formats
