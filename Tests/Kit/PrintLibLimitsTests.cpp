// Calls that PrintLib refuses: they return 0, write nothing and (except
// size 0) report an assertion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Library/PrintLib.h>

#include "Tests/Support/DebugLibRecorder/DebugRecorder.h"

namespace {

constexpr UINTN kMaximumLength = 1000000;  // PcdMaximumAsciiStringLength
// Neither NUL nor a character of the texts printed here, so a write of either kind shows up in a
// buffer filled with it.
constexpr char kUntouched = '\xAA';

class PrintLibLimits : public ::testing::Test {
 protected:
  void SetUp() override { qv::test::ResetDebugRecorder(); }

  static bool Untouched(const std::vector<CHAR8>& buffer) {
    for (CHAR8 c : buffer) {
      if (c != kUntouched) {
        return false;
      }
    }
    return true;
  }
};

// One refused call. The size is passed on as it stands, and a null assertion means that the call
// must return 0 without leaving a report.
struct RefusedCase {
  const char* name;
  bool nullBuffer;
  UINTN size;
  const CHAR8* format;    // nullptr for a missing format
  const char* assertion;  // nullptr: refused without a report
};

TEST_F(PrintLibLimits, RefusedCallsWriteNothing) {
  // One character above the limit. The test after this one uses exactly the limit and expects it
  // to be accepted.
  const std::string longFormat(kMaximumLength + 1, 'f');
  const RefusedCase cases[] = {
      {"size 0", false, 0, "abc", nullptr},
      {"size 0 with no buffer", true, 0, "abc", nullptr},
      {"no buffer", true, 16, "abc", "StartOfBuffer != ((void *) 0)"},
      {"size above the maximum", false, kMaximumLength + 1, "abc",
       "BufferSize <= _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength"},
      {"no format", false, 16, nullptr, "FormatString != ((void *) 0)"},
      {"format above the maximum", false, 256, longFormat.c_str(),
       "AsciiStrnLenS (FormatString, _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength + 1) <= "
       "_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture resets the recorder once per test, not once per case. Without this reset the
    // reports would add up and the check for exactly one would fail from the second report on.
    qv::test::ResetDebugRecorder();
    // The extra byte gives the size 0 case a real buffer address, and in the other cases it
    // catches a write just past the stated size.
    std::vector<CHAR8> buffer(c.size + 1, kUntouched);
    UINTN length = AsciiSPrint(c.nullBuffer ? nullptr : buffer.data(), c.size, c.format, 1);
    EXPECT_EQ(length, 0u);
    EXPECT_TRUE(Untouched(buffer));
    if (c.assertion == nullptr) {
      EXPECT_TRUE(qv::test::RecordedAsserts().empty());
    } else {
      // ASSERT leaves the whole test body, so the remaining cases do not run if the count is wrong
      // here; it protects the indexing below.
      ASSERT_EQ(qv::test::RecordedAsserts().size(), 1u);
      EXPECT_EQ(qv::test::RecordedAsserts()[0].description, c.assertion);
      EXPECT_EQ(qv::test::RecordedAsserts()[0].file, "PrintLib.cpp");
    }
  }
}

TEST_F(PrintLibLimits, LimitsThemselvesAreAccepted) {
  // A buffer of exactly the maximum size.
  std::vector<CHAR8> big(kMaximumLength, kUntouched);
  // The result is the number of characters written, 4, and does not depend on the buffer size.
  EXPECT_EQ(AsciiSPrint(big.data(), big.size(), "%a", "fits"), 4u);
  EXPECT_STREQ(big.data(), "fits");

  // A format of exactly the maximum length, cut to the buffer.
  const std::string format(kMaximumLength, 'f');
  CHAR8 buffer[256];
  // A million characters of format are allowed, but only 255 and the NUL fit. The return value
  // counts what was stored, not what the full text would have needed as snprintf does.
  EXPECT_EQ(AsciiSPrint(buffer, sizeof buffer, format.c_str()), 255u);
  EXPECT_EQ(std::string(buffer), format.substr(0, 255));
  EXPECT_TRUE(qv::test::RecordedAsserts().empty());
}

}  // namespace
