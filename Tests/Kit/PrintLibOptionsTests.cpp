// The kit's conversions and options beyond the driver's own formats
// (PcdPrintAllConversions): strings of either width, characters, numbers
// of every radix and size with flags, width and precision, GUIDs.
#include <gtest/gtest.h>

#include <string>

#include <Library/PrintLib.h>

#include "Tests/Kit/PrintHelpers.h"

namespace {

using qv::test::Format;
using qv::test::FormatSized;

struct ConversionCase {
  const char* format;
  std::string actual;
  const char* expected;
};

TEST(PrintLibOutput, TruncatesInsidePadding) { EXPECT_EQ(FormatSized(6, "%10d", 1), "     "); }

TEST(PrintLibConversions, Strings) {
  static const CHAR16 wide[] = u"Wide";
  const ConversionCase cases[] = {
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
  };
  for (const ConversionCase& c : cases) {
    EXPECT_EQ(c.actual, c.expected) << c.format;
  }
}

TEST(PrintLibConversions, Numbers) {
  const ConversionCase cases[] = {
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

TEST(PrintLibConversions, Guid) {
  // Registry form 12345678-9ABC-DEF0-0102-030405060708, stored little-endian.
  const GUID guid = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}};
  EXPECT_EQ(Format("%g", &guid), "12345678-9ABC-DEF0-0102-030405060708");
  const GUID small = {0x1, 0x2, 0x3, {0xA0, 0, 0, 0, 0, 0, 0, 0xFF}};
  EXPECT_EQ(Format("<%g>", &small), "<00000001-0002-0003-A000-0000000000FF>");
  EXPECT_EQ(Format("%g", static_cast<const GUID*>(nullptr)), "<null guid>");
}

TEST(PrintLibArguments, BaseListMatchesVaList) {
  const CHAR8* name = "uart";
  UINTN slots[] = {0xFFFFFFFFFFFFFFFEULL, reinterpret_cast<UINTN>(name), 0x8000000000000007ULL, 0x1122334455667788ULL,
                   0x100000009ULL};
  CHAR8 buffer[qv::test::kDriverBufferSize];
  UINTN length = AsciiBSPrint(buffer, sizeof buffer, "%d %a %r %lx %u\n", slots);
  const std::string viaVaList =
      Format("%d %a %r %lx %u\n", -2, name, 0x8000000000000007ULL, 0x1122334455667788ULL, 0x100000009ULL);
  EXPECT_EQ(std::string(buffer, length), "-2 uart Device Error 1122334455667788 9\r\n");
  EXPECT_EQ(std::string(buffer, length), viaVaList);
}

TEST(PrintLibArguments, FormatEndingInASpecificationStops) { EXPECT_EQ(Format("abc%-5"), "abc"); }

}  // namespace
