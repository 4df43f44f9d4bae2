#include <Formats/ByteSpan.h>

namespace qv::formats {

const char* ErrorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kNone: return "no error";
    case ErrorKind::kTruncated: return "truncated";
    case ErrorKind::kBadSignature: return "bad signature";
    case ErrorKind::kBadValue: return "bad value";
    case ErrorKind::kBadChecksum: return "bad checksum";
    case ErrorKind::kOverflow: return "size overflow";
    case ErrorKind::kOutOfBounds: return "out of bounds";
    case ErrorKind::kMisaligned: return "misaligned";
    case ErrorKind::kUnsupported: return "unsupported";
    case ErrorKind::kNotFound: return "not found";
    case ErrorKind::kBufferTooSmall: return "buffer too small";
    case ErrorKind::kTooMany: return "too many entries";
    case ErrorKind::kDuplicate: return "duplicate";
    case ErrorKind::kNotRelocatable: return "not relocatable";
  }
  return "unknown error";
}

namespace {

// Appends to a fixed buffer, always leaving room for the NUL.
struct TextSink {
  char* buffer;
  size_t size;
  size_t length = 0;

  void Put(char c) {
    if (size != 0 && length + 1 < size) {
      buffer[length++] = c;
    }
  }
  void Put(const char* text) {
    for (; text != nullptr && *text != '\0'; ++text) {
      Put(*text);
    }
  }
  void Hex(uint64_t value) {
    static const char kDigits[] = "0123456789abcdef";
    char digits[16];
    int count = 0;
    do {
      digits[count++] = kDigits[value & 0xF];
      value >>= 4;
    } while (value != 0);
    Put("0x");
    while (count > 0) {
      Put(digits[--count]);
    }
  }
  size_t Finish() {
    if (size != 0) {
      buffer[length] = '\0';
    }
    return length;
  }
};

}  // namespace

size_t FormatError(const Error& error, char* buffer, size_t size) {
  TextSink sink{buffer, size};
  if (error.ok()) {
    sink.Put(ErrorKindName(error.kind));
    return sink.Finish();
  }
  sink.Put(error.field);
  sink.Put(" at offset ");
  sink.Hex(error.offset);
  if (error.expect == Expect::kBytesLeft) {
    // Nothing was stored there to show: the field does not fit.
    sink.Put(": needs ");
    sink.Hex(error.value);
    sink.Put(" bytes, ");
    sink.Hex(error.expected);
    sink.Put(" left (");
    sink.Put(ErrorKindName(error.kind));
    sink.Put(")");
    return sink.Finish();
  }
  sink.Put(": stored ");
  sink.Hex(error.value);
  switch (error.expect) {
    case Expect::kNothing: break;
    case Expect::kEqual: sink.Put(", expected "); break;
    case Expect::kAtLeast: sink.Put(", expected at least "); break;
    case Expect::kAtMost: sink.Put(", expected at most "); break;
    case Expect::kMultipleOf: sink.Put(", expected a multiple of "); break;
    case Expect::kPowerOfTwo: sink.Put(", expected a power of two"); break;
    case Expect::kUnique: sink.Put(", also used at offset "); break;
    case Expect::kBytesLeft: break;
  }
  if (error.expect != Expect::kNothing && error.expect != Expect::kPowerOfTwo) {
    sink.Hex(error.expected);
  }
  sink.Put(" (");
  sink.Put(ErrorKindName(error.kind));
  sink.Put(")");
  return sink.Finish();
}

Error ByteSpan::SubError(uint64_t offset, uint64_t length, const char* field) const {
  uint64_t end = 0;
  if (!CheckedAdd(offset, length, &end)) {
    return MakeError(ErrorKind::kOverflow, field, origin + offset, length);
  }
  return MakeError(ErrorKind::kTruncated, field, origin + offset, length, Expect::kAtMost,
                   offset > size ? 0 : size - offset);
}

Error ByteSpan::FromError(uint64_t offset, const char* field) const {
  return MakeError(ErrorKind::kTruncated, field, origin + offset, offset, Expect::kAtMost, size);
}

Error ByteSpan::ReadError(uint64_t offset, unsigned width, const char* field) const {
  Error error = SubError(offset, width, field);
  if (error.kind == ErrorKind::kTruncated) {
    error.expect = Expect::kBytesLeft;  // the width is the reader's, not a stored value
  }
  return error;
}

Error ByteSpan::Copy(uint64_t offset, uint64_t length, uint8_t* out, const char* field) const {
  Result<ByteSpan> bytes = Sub(offset, length, field);
  if (!bytes) {
    return bytes.error();
  }
  if (length != 0) {
    __builtin_memcpy(out, bytes.value().data, length);
  }
  return Error{};
}

}  // namespace qv::formats
