// Output rules and the driver's own conversions (%a, %d, %r): the same in
// the formatter as shipped and in the one with every conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <Library/PrintLib.h>

#include "Tests/Kit/PrintHelpers.h"
#include "Tests/Support/DebugLibRecorder/DebugRecorder.h"

namespace {

using qv::test::Format;
using qv::test::FormatSized;

// A status and the text that %r must print for it.
struct StatusCase {
  RETURN_STATUS status;
  const char* text;
};

// Every name %r knows, by value, then the hexadecimal fallback around them.
TEST(PrintLibStatus, NamesAndHexFallback) {
  // Errors have the top bit set and warnings do not, so the same low number gives different names:
  // warning 2 is "Warning Delete Failure", error 2 is "Invalid Parameter". A status without a name
  // prints its low 32 bits as eight hex digits, which drops the top bit: error 34 becomes
  // 00000022. The value 0xA000000000000002 must not be taken for error 2, although its low half is
  // 2.
  const StatusCase cases[] = {
      {RETURN_SUCCESS, "Success"},
      {RETURN_WARN_UNKNOWN_GLYPH, "Warning Unknown Glyph"},
      {ENCODE_WARNING(2), "Warning Delete Failure"},
      {ENCODE_WARNING(3), "Warning Write Failure"},
      {ENCODE_WARNING(4), "Warning Buffer Too Small"},
      {RETURN_WARN_STALE_DATA, "Warning Stale Data"},
      {RETURN_LOAD_ERROR, "Load Error"},
      {0x8000000000000002ULL, "Invalid Parameter"},
      {ENCODE_ERROR(3), "Unsupported"},
      {ENCODE_ERROR(4), "Bad Buffer Size"},
      {ENCODE_ERROR(5), "Buffer Too Small"},
      {ENCODE_ERROR(6), "Not Ready"},
      {ENCODE_ERROR(7), "Device Error"},
      {ENCODE_ERROR(8), "Write Protected"},
      {ENCODE_ERROR(9), "Out of Resources"},
      {ENCODE_ERROR(10), "Volume Corrupt"},
      {ENCODE_ERROR(11), "Volume Full"},
      {ENCODE_ERROR(12), "No Media"},
      {ENCODE_ERROR(13), "Media changed"},
      {RETURN_NOT_FOUND, "Not Found"},
      {ENCODE_ERROR(15), "Access Denied"},
      {ENCODE_ERROR(16), "No Response"},
      {ENCODE_ERROR(17), "No mapping"},
      {ENCODE_ERROR(18), "Time out"},
      {ENCODE_ERROR(19), "Not started"},
      {ENCODE_ERROR(20), "Already started"},
      {ENCODE_ERROR(21), "Aborted"},
      {ENCODE_ERROR(22), "ICMP Error"},
      {ENCODE_ERROR(23), "TFTP Error"},
      {ENCODE_ERROR(24), "Protocol Error"},
      {RETURN_INCOMPATIBLE_VERSION, "Incompatible Version"},
      {ENCODE_ERROR(26), "Security Violation"},
      {ENCODE_ERROR(27), "CRC Error"},
      {ENCODE_ERROR(28), "End of Media"},
      {ENCODE_ERROR(29), "Reserved (29)"},
      {ENCODE_ERROR(30), "Reserved (30)"},
      {ENCODE_ERROR(31), "End of File"},
      {ENCODE_ERROR(32), "Invalid Language"},
      {ENCODE_ERROR(33), "Compromised Data"},
      {ENCODE_ERROR(34), "00000022"},       // first error without a name
      {ENCODE_WARNING(6), "00000006"},      // first warning without a name
      {MAX_BIT, "00000000"},                // the bare error bit
      {0xA000000000000002ULL, "00000002"},  // top bit set, index far above 33
      {0x123456789ABCDEF0ULL, "9ABCDEF0"},  // only the low 32 bits
  };
  for (const StatusCase& c : cases) {
    EXPECT_EQ(Format("%r", c.status), c.text) << "status 0x" << std::hex << c.status;
  }
}

// The format is used without arguments, so a text placed here must not contain a conversion.
struct TextCase {
  const char* name;
  const char* format;
  const char* expected;
};

// The arguments differ in number and type from row to row, so each row calls the formatter while
// the table is built and stores the finished text. The loops only compare, and the format field is
// just the label shown on failure.
struct ConversionCase {
  const char* format;
  std::string actual;
  const char* expected;
};

TEST(PrintLibLineEnds, EachLineEndBecomesOneCrLf) {
  // LF joins with a CR on either side of it into one line end. In "\n\r\n" the first two
  // characters make one pair and the last LF stands alone, so two line ends come out. A CR with no
  // LF next to it stays as it is.
  const TextCase cases[] = {
      {"LF", "abc\n", "abc\r\n"},      {"CR LF", "abc\r\n", "abc\r\n"},
      {"LF CR", "abc\n\r", "abc\r\n"}, {"lone CR", "abc\r", "abc\r"},
      {"two LFs", "\n\n", "\r\n\r\n"}, {"LF CR LF", "\n\r\n", "\r\n\r\n"},
      {"two CRs", "\r\r", "\r\r"},     {"line ends inside", "a\nb\r\nc", "a\r\nb\r\nc"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(Format(c.format), c.expected) << c.name;
  }
}

// The line end rule applies to the format text only. The argument holds a bare LF, a bare CR and
// an LF CR pair, and all of them must come through unchanged.
TEST(PrintLibLineEnds, StringArgumentsAreCopiedUnchanged) { EXPECT_EQ(Format("[%a]", "x\ny\rz\n\r"), "[x\ny\rz\n\r]"); }

TEST(PrintLibOutput, LongOutputKeeps255CharactersAndTheNul) {
  const std::string text(300, 'q');
  // The buffer is larger than the 256 bytes passed as its size, so a write past that size lands in
  // memory the test owns and can be seen at index 256.
  std::vector<CHAR8> buffer(300, '\xAA');
  UINTN length = AsciiSPrint(buffer.data(), 256, "%a", text.c_str());
  // The NUL takes the last of the 256 bytes and is not counted, which leaves 255 characters.
  EXPECT_EQ(length, 255u);
  EXPECT_EQ(std::string(buffer.data(), 255), text.substr(0, 255));
  EXPECT_EQ(buffer[255], '\0');
  EXPECT_EQ(buffer[256], '\xAA') << "wrote past the buffer size";

  // The same from format text rather than an argument.
  EXPECT_EQ(Format(text.c_str()), text.substr(0, 255));
}

TEST(PrintLibOutput, TruncatesInsideAConversion) {
  // Six bytes: five characters and the NUL.
  const ConversionCase cases[] = {
      {"decimal", FormatSized(6, "ab%d", 12345678), "ab123"},
      {"string", FormatSized(6, "ab%a", "xyzzy-long"), "abxyz"},
      {"status name", FormatSized(6, "%r", RETURN_SUCCESS), "Succe"},
      {"hex fallback", FormatSized(6, "%r", ENCODE_WARNING(6)), "00000"},
      {"line end", FormatSized(6, "abcd\n"), "abcd\r"},
      {"size 1 holds only the NUL", FormatSized(1, "abc"), ""},
  };
  for (const ConversionCase& c : cases) {
    EXPECT_EQ(c.actual, c.expected) << c.format;
  }
}

TEST(PrintLibOutput, ResultCountsCharactersAndBufferIsTerminated) {
  CHAR8 buffer[16];
  // Filling the buffer with 'Z' makes sure that the NUL found after the text was written by
  // AsciiSPrint and was not there before.
  std::memset(buffer, 'Z', sizeof buffer);
  // One digit, the dash and two letters make 4; the terminator is not counted.
  EXPECT_EQ(AsciiSPrint(buffer, sizeof buffer, "%d-%a", 7, "ok"), 4u);
  EXPECT_STREQ(buffer, "7-ok");
}

TEST(PrintLibConversions, AsciiStrings) {
  const ConversionCase cases[] = {
      {"%a", Format("%a", "ascii"), "ascii"},
      {"%a NULL", Format("%a", static_cast<const char*>(nullptr)), "<null string>"},
      {"%%", Format("100%%"), "100%"},
  };
  for (const ConversionCase& c : cases) {
    EXPECT_EQ(c.actual, c.expected) << c.format;
  }
}

TEST(PrintLibConversions, SignedDecimal) {
  const ConversionCase cases[] = {
      {"%d", Format("%d", 42), "42"},
      {"%d negative", Format("%d", -42), "-42"},
      {"%d INT32 min", Format("%d", INT32_MIN), "-2147483648"},
      {"%d low half only", Format("%d", 0x100000005ULL), "5"},
  };
  for (const ConversionCase& c : cases) {
    EXPECT_EQ(c.actual, c.expected) << c.format;
  }
}

TEST(PrintLibArguments, FormatEndingInPercentStops) { EXPECT_EQ(Format("abc%"), "abc"); }

}  // namespace
