// The debug library as shipped (property mask 0x1F), with the kit's
// PrintLib: message text, assertion reports and the breakpoint that
// follows each report.
#include <BuildSettings.h>
#include <Library/DebugLib.h>

#include <gmock/gmock.h>

#include "Tests/Library/BaseDebugLibSerialPort/DebugLibFixture.h"

namespace qv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

static_assert(PcdDebugPropertyMask == 0x1F);

// The status is expected as words, not as a number, with a line break on both sides. The tests
// below use this text for the capture and for the write.
const std::string kStatusLine = "\r\nASSERT_EFI_ERROR (Status = Not Found)\r\n";

using ShippedDebugLibTest = DebugLibTest;

TEST_F(ShippedDebugLibTest, LongMessageIsCutAt255Characters) {
  SetPrintLevel(DEBUG_ERROR);
  std::string text(300, 'x');
  for (size_t i = 0; i < text.size(); ++i) {
    // A repeating alphabet makes a lost or shifted character visible, which a run of equal letters
    // would hide. The last character kept, at index 254, is 'u' (254 % 26 = 20).
    text[i] = static_cast<char>('a' + i % 26);
  }

  DEBUG((DEBUG_ERROR, "%a", text.c_str()));

  EXPECT_THAT(Events(), ElementsAre("capture: " + text.substr(0, 255), "write: " + text.substr(0, 255)));
  EXPECT_THAT(CaptureLengths(), ElementsAre(255u));
}

TEST_F(ShippedDebugLibTest, LineFeedInTheFormatComesOutAsCarriageReturnLineFeed) {
  SetPrintLevel(DEBUG_INFO);

  // Five characters go in and six come out; the capture gets the converted text too, not the raw
  // format.
  DEBUG((DEBUG_INFO, "ab\ncd"));

  EXPECT_THAT(Events(), ElementsAre("capture: ab\r\ncd", "write: ab\r\ncd"));
}

TEST_F(ShippedDebugLibTest, EmptyMessageIsStillWrittenWithLengthZero) {
  // 0x4 lies outside the capture set, so the empty write is the only event.
  SetPrintLevel(0x4);

  DEBUG((0x4, "%a", ""));

  EXPECT_THAT(Events(), ElementsAre("write: "));
}

TEST_F(ShippedDebugLibTest, EfiErrorAssertionWritesStatusLineReportSignalThenBreakpoint) {
  SetPrintLevel(DEBUG_ERROR);
  EFI_STATUS Status = EFI_NOT_FOUND;
  bool siteContinued = false;

  // This line must stay directly above the assertion. Anything put between them makes the expected
  // line number wrong.
  const int line = __LINE__ + 1;
  ASSERT_EFI_ERROR(Status);
  siteContinued = true;

  EXPECT_THAT(Events(), ElementsAre("capture: " + kStatusLine, "write: " + kStatusLine,
                                    Report("ShippedPropertiesTest.cpp", line, "!EFI_ERROR (Status)"), "signal 0xD2",
                                    "breakpoint"));
  // Reached only because the breakpoint double returns; it shows that control comes back to the
  // statement after the assertion.
  EXPECT_TRUE(siteContinued);
}

TEST_F(ShippedDebugLibTest, ReportIsWrittenAtPrintLevelZero) {
  // Level 0 shares no bit with any message level, so the report below can only appear because it
  // does not pass through the level filter.
  SetPrintLevel(0);
  EFI_STATUS Status = EFI_NOT_FOUND;

  const int line = __LINE__ + 1;
  ASSERT_EFI_ERROR(Status);

  // The status line goes through DEBUG: captured, but filtered out.
  EXPECT_THAT(Events(),
              ElementsAre("capture: " + kStatusLine, Report("ShippedPropertiesTest.cpp", line, "!EFI_ERROR (Status)"),
                          "signal 0xD2", "breakpoint"));
}

TEST_F(ShippedDebugLibTest, WarningStatusIsNoAssertion) {
  SetPrintLevel(0xFFFFFFFF);
  // Warning codes have the top bit clear. The error test asks whether the status is negative as a
  // signed number, so a warning passes it as no error.
  EFI_STATUS Status = EFI_WARN_STALE_DATA;

  ASSERT_EFI_ERROR(Status);
  ASSERT_RETURN_ERROR(Status);

  EXPECT_THAT(Events(), IsEmpty());
  EXPECT_THAT(qv::host::AccessLog(), IsEmpty());
}

TEST_F(ShippedDebugLibTest, ReportShowsTheExpandedExpression) {
  SetPrintLevel(0xFFFFFFFF);
  EFI_STATUS Status = EFI_DEVICE_ERROR;

  const int line = __LINE__ + 1;
  // The macro argument is expanded before it is turned into text, so the report shows the body of
  // EFI_ERROR. A change to that macro's definition changes the text expected below.
  ASSERT(!EFI_ERROR(Status));

  EXPECT_THAT(Events(), ElementsAre(Report("ShippedPropertiesTest.cpp", line, "!(((INTN)(RETURN_STATUS)(Status)) < 0)"),
                                    "signal 0xD2", "breakpoint"));
  EXPECT_THAT(qv::host::AccessLog(), ElementsAre(qv::host::IoW(0xCB0, 1, 0xD2)));
}

TEST_F(ShippedDebugLibTest, NullFormatIsReportedAndTheMessageDropped) {
  SetPrintLevel(0xFFFFFFFF);

  DebugPrint(DEBUG_ERROR, nullptr);

  // Stops the test on a wrong count, before the elements are indexed. Three events also mean that
  // the message itself was neither captured nor written.
  ASSERT_EQ(Events().size(), 3u);
  // The assertion sits inside the library, so its line number is matched by pattern and edits
  // there do not break this test. NULL appears in its expanded form.
  EXPECT_THAT(
      Events()[0],
      MatchesRegex("write: ASSERT \\[Quorvalin\\] DebugLib\\.cpp\\([0-9]+\\): Format != \\(\\(void \\*\\) 0\\)\r\n"));
  EXPECT_EQ(Events()[1], "signal 0xD2");
  EXPECT_EQ(Events()[2], "breakpoint");
}

}  // namespace
}  // namespace qv::test
