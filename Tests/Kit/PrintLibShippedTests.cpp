// The formatter as shipped carries only the driver's own conversions: the
// character after '%' picks %a, %d or %r as it stands, and any other
// character (a flag, a width, a size, another conversion) prints as itself
// and takes no argument. The DEBUG macro refuses such a format at compile
// time; AsciiSPrint called directly still gets this defined output.
#include <gtest/gtest.h>

#include <string>

#include <Library/PrintLib.h>

#include "Tests/Kit/PrintHelpers.h"

namespace {

using qv::test::Format;

static_assert(!PcdPrintAllConversions, "this file tests the formatter as shipped");

struct ShippedCase {
  const char* name;
  std::string actual;
  const char* expected;
};

TEST(PrintLibShipped, OtherCharactersAfterPercentPrintAsThemselvesAndTakeNoArgument) {
  const ShippedCase cases[] = {
      {"another conversion", Format("%x|%d", 7), "x|7"},
      {"a width", Format("%5d", 7), "5d"},
      {"a flag", Format("%-a|%a", "s"), "-a|s"},
      {"a size", Format("%ld", 7), "ld"},
      {"%g before %r", Format("%g%r", RETURN_NOT_FOUND), "gNot Found"},
  };
  for (const ShippedCase& c : cases) {
    EXPECT_EQ(c.actual, c.expected) << c.name;
  }
}

TEST(PrintLibShipped, FormatCheckAcceptsOnlyTheDriversConversions) {
  static_assert(PrintFormatSupported("ASSERT [%a] %a(%d): %a\n"));
  static_assert(PrintFormatSupported("\nASSERT_EFI_ERROR (Status = %r)\n"));
  static_assert(PrintFormatSupported("100%%"));
  static_assert(!PrintFormatSupported("%x"));
  static_assert(!PrintFormatSupported("%5d"));
  static_assert(!PrintFormatSupported("abc%"));
}

}  // namespace
