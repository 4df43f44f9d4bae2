// Output rules and conversions of the PrintLib instance.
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

// Output may stop in the middle of a number, a name or a line end. In the decimal row "ab" uses
// two of the five characters, so 12345678 is cut to "123". In the line end row "abcd" uses four,
// so the CR is stored and its LF is lost.
TEST(PrintLibOutput, TruncatesInsideAConversion) {
  // Six bytes: five characters and the NUL.
  const ConversionCase cases[] = {
      {"decimal", FormatSized(6, "ab%d", 12345678), "ab123"},
      {"string", FormatSized(6, "ab%a", "xyzzy-long"), "abxyz"},
      {"status name", FormatSized(6, "%r", RETURN_SUCCESS), "Succe"},
      {"hex fallback", FormatSized(6, "%r", ENCODE_WARNING(6)), "00000"},
      {"line end", FormatSized(6, "abcd\n"), "abcd\r"},
      {"padding", FormatSized(6, "%10d", 1), "     "},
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

// A width pads on the left, or on the right with a minus sign, and a precision limits how many
// characters are taken. With "%*.*a" both come from the arguments, width first: 5 and 3 turn
// "abcdef" into "abc" and then pad it to "  abc". A null string pointer prints a fixed text.
TEST(PrintLibConversions, Strings) {
  // %s and %S take 16-bit characters while %a takes 8-bit ones, so their arguments need a CHAR16
  // string.
  static const CHAR16 wide[] = u"Wide";
  const ConversionCase cases[] = {
      {"%a", Format("%a", "ascii"), "ascii"},
      {"%a NULL", Format("%a", static_cast<const char*>(nullptr)), "<null string>"},
      {"%s", Format("%s", wide), "Wide"},
      {"%S", Format("%S", wide), "Wide"},
      {"%s NULL", Format("%s", static_cast<const CHAR16*>(nullptr)), "<null string>"},
      {"%c", Format("%c%c", 'O', 'K'), "OK"},
      {"%c UCS-2", Format("%c", static_cast<int>(u'A')), "A"},
      {"%8a", Format("[%8a]", "abc"), "[     abc]"},
      {"%-8a", Format("[%-8a]", "abc"), "[abc     ]"},
      {"%.2a", Format("[%.2a]", "abcdef"), "[ab]"},
      {"%*.*a", Format("[%*.*a]", 5, 3, "abcdef"), "[  abc]"},
      {"%.3s", Format("[%.3s]", wide), "[Wid]"},
      {"%-3c", Format("[%-3c]", 'x'), "[x  ]"},
      {"%%", Format("100%%"), "100%"},
  };
  for (const ConversionCase& c : cases) {
    EXPECT_EQ(c.actual, c.expected) << c.format;
  }
}

// Without l or L only the low 32 bits of an argument count, so 0x100000005 prints as 5. Zero
// padding includes the sign in the width: %05d of -42 is "-0042". A precision counts digits only,
// so %8.5d of -42 first gives "-00042" and then two spaces in front. A minus flag overrides the
// zero flag, and a negative width from the arguments also means left alignment. Commas group
// decimal digits but not hexadecimal ones.
TEST(PrintLibConversions, Numbers) {
  const ConversionCase cases[] = {
      {"%d", Format("%d", 42), "42"},
      {"%d negative", Format("%d", -42), "-42"},
      {"%d INT32 min", Format("%d", INT32_MIN), "-2147483648"},
      {"%d low half only", Format("%d", 0x100000005ULL), "5"},
      {"%ld", Format("%ld", -5000000000LL), "-5000000000"},
      {"%Ld", Format("%Ld", 5000000000LL), "5000000000"},
      {"%ld INT64 min", Format("%ld", INT64_MIN), "-9223372036854775808"},
      {"%u", Format("%u", 0xFFFFFFFFu), "4294967295"},
      {"%lu", Format("%lu", 0xFFFFFFFFFFFFFFFFULL), "18446744073709551615"},
      {"%x upper digits", Format("%x", 0xBEEFu), "BEEF"},
      {"%X", Format("%X", 0xabcdefu), "ABCDEF"},
      {"%x 32-bit", Format("%x", 0x1234567800000001ULL), "1"},
      {"%lx", Format("%lx", 0x1234567800000001ULL), "1234567800000001"},
      {"%08X", Format("%08X", 0x2Au), "0000002A"},
      {"%5d", Format("[%5d]", 42), "[   42]"},
      {"%-5d", Format("[%-5d]", 42), "[42   ]"},
      {"%05d", Format("[%05d]", -42), "[-0042]"},
      {"%-05d", Format("[%-05d]", 42), "[42   ]"},
      {"%+d", Format("%+d", 42), "+42"},
      {"% d", Format("% d", 42), " 42"},
      {"%+d negative", Format("%+d", -1), "-1"},
      {"%+u ignores sign", Format("%+u", 7u), "7"},
      {"%,d", Format("%,d", 1234567), "1,234,567"},
      {"%,d short", Format("%,d", 123), "123"},
      {"%,ld", Format("%,ld", -1234567890123LL), "-1,234,567,890,123"},
      {"%,x no groups", Format("%,x", 0x123456u), "123456"},
      {"%.5d", Format("%.5d", 42), "00042"},
      {"%8.5d", Format("[%8.5d]", -42), "[  -00042]"},
      {"%.0d of 0", Format("[%.0d]", 0), "[]"},
      {"%*d", Format("[%*d]", 6, 42), "[    42]"},
      {"%*d negative", Format("[%*d]", -6, 42), "[42    ]"},
      {"%.*d", Format("[%.*d]", 4, 7), "[0007]"},
      {"%p", Format("%p", reinterpret_cast<void*>(0xFFFF80001234ABCDULL)), "FFFF80001234ABCD"},
      {"%016lX", Format("%016lX", 0xABCULL), "0000000000000ABC"},
  };
  for (const ConversionCase& c : cases) {
    EXPECT_EQ(c.actual, c.expected) << c.format;
  }
}

// The first three fields print as numbers and the last eight bytes in memory order, with a dash
// after the second of them. The small GUID checks that leading zeros are kept in each field.
TEST(PrintLibConversions, Guid) {
  // Registry form 12345678-9ABC-DEF0-0102-030405060708, stored little-endian.
  const GUID guid = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}};
  EXPECT_EQ(Format("%g", &guid), "12345678-9ABC-DEF0-0102-030405060708");
  const GUID small = {0x1, 0x2, 0x3, {0xA0, 0, 0, 0, 0, 0, 0, 0xFF}};
  EXPECT_EQ(Format("<%g>", &small), "<00000001-0002-0003-A000-0000000000FF>");
  // The cast gives the null argument a pointer type, as a bare nullptr or 0 would not pass a GUID
  // pointer through the variable argument list.
  EXPECT_EQ(Format("%g", static_cast<const GUID*>(nullptr)), "<null guid>");
}

// AsciiBSPrint takes its arguments from an array of UINTN slots instead of a VA_LIST. The same
// values are formatted both ways and must give the same text.
TEST(PrintLibArguments, BaseListMatchesVaList) {
  const CHAR8* name = "uart";
  // One 64-bit slot per argument, in the order of the conversions, whatever width is printed. %d
  // uses the low 32 bits of the first slot, 0xFFFFFFFE, and prints -2; %u uses the low half of
  // 0x100000009 and prints 9. The string slot holds only the address of the text.
  UINTN slots[] = {0xFFFFFFFFFFFFFFFEULL, reinterpret_cast<UINTN>(name), 0x8000000000000007ULL, 0x1122334455667788ULL,
                   0x100000009ULL};
  CHAR8 buffer[qv::test::kDriverBufferSize];
  UINTN length = AsciiBSPrint(buffer, sizeof buffer, "%d %a %r %lx %u\n", slots);
  const std::string viaVaList =
      Format("%d %a %r %lx %u\n", -2, name, 0x8000000000000007ULL, 0x1122334455667788ULL, 0x100000009ULL);
  // The fixed text is checked as well as the VA_LIST result, since two equal results could both be
  // wrong.
  EXPECT_EQ(std::string(buffer, length), "-2 uart Device Error 1122334455667788 9\r\n");
  EXPECT_EQ(std::string(buffer, length), viaVaList);
}

// The format ends before a conversion letter arrives, once right after the percent sign and once
// after a flag and a width. The unfinished conversion prints nothing and the text before it is
// kept.
TEST(PrintLibArguments, FormatEndingInPercentStops) {
  EXPECT_EQ(Format("abc%"), "abc");
  EXPECT_EQ(Format("abc%-5"), "abc");
}

}  // namespace
