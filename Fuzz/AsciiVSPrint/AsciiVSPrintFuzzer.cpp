// AsciiVSPrint over arbitrary format strings whose conversions get only
// safe arguments.
//
// Input: the format (bytes up to the first NUL); two bytes of buffer size
// (little-endian, taken modulo 301); a string pool (a count byte, at most 8
// entries, each a length byte and that many bytes); then one 8-byte
// argument slot per argument the format takes (zeros past the end).
//
// The format is scanned with the conversion grammar of the PrintLib built
// (as shipped: '%' and the conversion character, only %a, %d and %r taking
// an argument; with PcdPrintAllConversions: flags "-+ 0,", width and
// precision as digits or '*', any number of 'l'/'L', then the conversion
// character) to learn which argument each slot feeds:
//   %a       a pool string as an exactly sized ASCII buffer, or NULL
//   %s %S    the same string as an exactly sized UCS-2 buffer, or NULL
//   %g       16 pool bytes in an exactly sized buffer, or NULL
//   '*'      the slot's low 32 bits
//   others   the slot as it is (%c with a zero low byte gets '?': a NUL
//            character in the output is outside the strlen property)
// A format that needs more than 64 arguments is cut before the conversion
// that would need the 65th.
//
// Properties: the result is below the buffer size, the output is
// NUL-terminated right there and has that strlen; a buffer of size 0 gets
// nothing; the output is the prefix of the same formatting into a large
// buffer (what does not fit is dropped, also within a conversion);
// AsciiBSPrint with the same slots writes the same; no assertion is raised.
// ASan catches every byte read or written outside the buffers.
#include <Library/PrintLib.h>
#include <Uefi.h>

#include "Fuzz/Support/ByteReader.h"
#include "Fuzz/Support/Finding.h"
#include "Tests/Support/DebugLibRecorder/DebugRecorder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

using qv::fuzz::ByteReader;

constexpr std::size_t kMaxBufferSize = 300;
constexpr std::size_t kMaxArguments = 64;
constexpr std::size_t kMaxPoolStrings = 8;
constexpr UINTN kLargeBufferSize = 64 * 1024;

enum class ArgumentKind { kValue, kCount, kCharacter, kAscii, kWide, kGuid };

// Exactly sized heap block, so ASan sees any access beyond it.
struct HeapBlock {
  explicit HeapBlock(std::size_t size) : bytes(static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size))) {}
  ~HeapBlock() { std::free(bytes); }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
  std::uint8_t* bytes;
};

struct PoolString {
  std::unique_ptr<HeapBlock> ascii;
  std::unique_ptr<HeapBlock> wide;
  std::unique_ptr<HeapBlock> guid;
};

PoolString MakePoolString(std::span<const std::uint8_t> content) {
  // The ASCII string stops at the first NUL in the content.
  std::size_t length = std::find(content.begin(), content.end(), 0) - content.begin();
  PoolString pool;
  pool.ascii = std::make_unique<HeapBlock>(length + 1);
  std::memcpy(pool.ascii->bytes, content.data(), length);
  pool.ascii->bytes[length] = 0;

  // UCS-2 from byte pairs; a character whose low byte is 0 ends it, so no
  // character narrows to a NUL.
  std::vector<CHAR16> wide;
  for (std::size_t i = 0; i < content.size(); i += 2) {
    std::uint8_t low = content[i];
    std::uint8_t high = i + 1 < content.size() ? content[i + 1] : 0;
    if (low == 0) {
      break;
    }
    wide.push_back(static_cast<CHAR16>(low | (high << 8)));
  }
  wide.push_back(0);
  pool.wide = std::make_unique<HeapBlock>(wide.size() * sizeof(CHAR16));
  std::memcpy(pool.wide->bytes, wide.data(), wide.size() * sizeof(CHAR16));

  pool.guid = std::make_unique<HeapBlock>(sizeof(GUID));
  std::memset(pool.guid->bytes, 0, sizeof(GUID));
  std::memcpy(pool.guid->bytes, content.data(), std::min(content.size(), sizeof(GUID)));
  return pool;
}

bool IsFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '0' || c == ','; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The argument kinds the format takes, in order; cuts `format` when it
// needs more than kMaxArguments.
std::vector<ArgumentKind> ScanFormat(std::vector<char>& format) {
  std::vector<ArgumentKind> kinds;
  const char* text = format.data();
  std::size_t i = 0;
  auto need = [&](ArgumentKind kind, std::size_t specStart) {
    if (kinds.size() == kMaxArguments) {
      format.resize(specStart);
      format.push_back('\0');
      return false;
    }
    kinds.push_back(kind);
    return true;
  };
  auto count = [&](std::size_t specStart) {
    if (text[i] == '*') {
      ++i;
      return need(ArgumentKind::kCount, specStart);
    }
    while (IsDigit(text[i])) {
      ++i;
    }
    return true;
  };
  while (text[i] != '\0') {
    if (text[i] != '%') {
      ++i;
      continue;
    }
    std::size_t specStart = i++;
    if (PcdPrintAllConversions) {
      while (IsFlag(text[i])) {
        ++i;
      }
      if (!count(specStart)) {
        return kinds;
      }
      if (text[i] == '.') {
        ++i;
        if (!count(specStart)) {
          return kinds;
        }
      }
      while (text[i] == 'l' || text[i] == 'L') {
        ++i;
      }
    }
    char conversion = text[i];
    if (conversion == '\0') {
      break;
    }
    ++i;
    if (!PcdPrintAllConversions && conversion != 'a' && conversion != 'd' && conversion != 'r') {
      continue;  // the shipped formatter prints it as it is
    }
    ArgumentKind kind;
    switch (conversion) {
      case 'c': kind = ArgumentKind::kCharacter; break;
      case 'd':
      case 'u':
      case 'x':
      case 'X':
      case 'p':
      case 'r': kind = ArgumentKind::kValue; break;
      case 'a': kind = ArgumentKind::kAscii; break;
      case 's':
      case 'S': kind = ArgumentKind::kWide; break;
      case 'g': kind = ArgumentKind::kGuid; break;
      default: continue;  // printed as it is, takes nothing
    }
    if (!need(kind, specStart)) {
      return kinds;
    }
  }
  return kinds;
}

UINT64 ArgumentFor(ArgumentKind kind, UINT64 slot, const std::vector<PoolString>& pool) {
  std::size_t choice = static_cast<std::size_t>(slot % (pool.size() + 1));
  auto pointer = [&](const std::unique_ptr<HeapBlock> PoolString::*member) -> UINT64 {
    return choice == 0 ? 0 : reinterpret_cast<UINT64>((pool[choice - 1].*member)->bytes);
  };
  switch (kind) {
    case ArgumentKind::kAscii: return pointer(&PoolString::ascii);
    case ArgumentKind::kWide: return pointer(&PoolString::wide);
    case ArgumentKind::kGuid: return pointer(&PoolString::guid);
    case ArgumentKind::kCharacter: return (slot & 0xFF) == 0 ? (slot | '?') : slot;
    case ArgumentKind::kCount: return static_cast<UINT32>(slot);
    case ArgumentKind::kValue: break;
  }
  return slot;
}

UINTN EFIAPI PrintThroughVaList(CHAR8* buffer, UINTN size, const CHAR8* format, ...) {
  VA_LIST marker;
  VA_START(marker, format);
  UINTN length = AsciiVSPrint(buffer, size, format, marker);
  VA_END(marker);
  return length;
}

// Passes all kMaxArguments slots as real variadic arguments, so the
// formatter walks a genuine VA_LIST.
UINTN PrintWithSlots(CHAR8* buffer, UINTN size, const CHAR8* format, const UINT64 (&slots)[kMaxArguments]) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return PrintThroughVaList(buffer, size, format, slots[I]...);
  }
  (std::make_index_sequence<kMaxArguments>{});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader input(data, size);
  std::span<const std::uint8_t> formatBytes = input.Until(0);
  std::vector<char> format(formatBytes.begin(), formatBytes.end());
  format.push_back('\0');
  std::size_t bufferSize = input.U16() % (kMaxBufferSize + 1);

  std::vector<PoolString> pool;
  std::size_t poolCount = input.U8() % (kMaxPoolStrings + 1);
  for (std::size_t i = 0; i < poolCount; ++i) {
    pool.push_back(MakePoolString(input.Bytes(input.U8())));
  }

  std::vector<ArgumentKind> kinds = ScanFormat(format);
  UINT64 slots[kMaxArguments] = {};
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    slots[i] = ArgumentFor(kinds[i], input.U64(), pool);
  }

  qv::test::ResetDebugRecorder();
  HeapBlock buffer(bufferSize);
  UINTN length = PrintWithSlots(reinterpret_cast<CHAR8*>(buffer.bytes), bufferSize, format.data(), slots);
  const char* output = reinterpret_cast<const char*>(buffer.bytes);

  FUZZ_CHECK(qv::test::RecordedAsserts().empty(), "assertion \"%s\" raised",
             qv::test::RecordedAsserts().front().description.c_str());
  if (bufferSize == 0) {
    FUZZ_CHECK(length == 0, "size 0 gave result %llu", static_cast<unsigned long long>(length));
    return 0;
  }
  FUZZ_CHECK(length < bufferSize, "result %llu does not fit size %zu", static_cast<unsigned long long>(length),
             bufferSize);
  FUZZ_CHECK(output[length] == '\0', "no NUL at the result's position %llu", static_cast<unsigned long long>(length));
  FUZZ_CHECK(std::strlen(output) == length, "strlen %zu differs from the result %llu", std::strlen(output),
             static_cast<unsigned long long>(length));

  std::vector<CHAR8> large(kLargeBufferSize);
  UINTN fullLength = PrintWithSlots(large.data(), large.size(), format.data(), slots);
  FUZZ_CHECK(length == std::min<UINTN>(bufferSize - 1, fullLength),
             "result %llu into %zu bytes, but %llu into a large buffer", static_cast<unsigned long long>(length),
             bufferSize, static_cast<unsigned long long>(fullLength));
  FUZZ_CHECK(std::memcmp(output, large.data(), length) == 0, "output is not a prefix of the untruncated output");

  std::vector<CHAR8> based(bufferSize);
  UINTN basedLength = AsciiBSPrint(based.data(), bufferSize, format.data(), reinterpret_cast<BASE_LIST>(slots));
  FUZZ_CHECK(basedLength == length && std::memcmp(based.data(), output, length + 1) == 0,
             "AsciiBSPrint wrote something else than AsciiVSPrint");
  return 0;
}
