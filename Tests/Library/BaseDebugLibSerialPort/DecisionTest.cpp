// When the debug library formats, captures and writes a message, by the
// message's level and the run-time print level. Formatting is counted, so a
// second format (or one the level filter should have spared) shows up.
#include <Library/DebugLib.h>

#include <gmock/gmock.h>

#include "Tests/Library/BaseDebugLibSerialPort/CountingPrintLib.h"
#include "Tests/Library/BaseDebugLibSerialPort/DebugLibFixture.h"

namespace qv::test {
namespace {

using ::testing::ElementsAreArray;

struct DecisionCase {
  const char* name;
  UINTN messageLevel;
  UINT32 printLevel;
  // Expected calls of AsciiVSPrint: 1 even when the message is both captured and written, 0 when
  // it goes nowhere.
  int formats;
  bool captured;
  bool written;
};

// Capture depends on the message level alone, writing on the bits it shares with the print level.
// DEBUG_INFO | 0x4 at print level 0x4 is captured for its info bit and written for 0x4. With
// 0x100000000 alone the low 32 bits are 0, so even print level 0xFFFFFFFF shares nothing with it.
const DecisionCase kDecisionCases[] = {
    {"InfoWithErrorOnlyLevelIsCapturedNotWritten", DEBUG_INFO, DEBUG_ERROR, 1, true, false},
    {"OutsideCaptureSetAndFilteredIsNeverFormatted", 0x4, DEBUG_ERROR, 0, false, false},
    {"ErrorWithErrorLevelIsFormattedOnceAndWritten", DEBUG_ERROR, DEBUG_ERROR, 1, true, true},
    {"OutsideCaptureSetIsFormattedAfterTheLevelTest", 0x4, 0x4, 1, false, true},
    {"WarningAtLevelZeroIsStillCaptured", DEBUG_WARN, 0, 1, true, false},
    {"InfoAtLevelZeroIsStillCaptured", DEBUG_INFO, 0, 1, true, false},
    {"CaptureAndWriteShareOneFormat", DEBUG_INFO | 0x4, 0x4, 1, true, true},
    {"BitsAbove31OfTheMessageLevelTakeNoPart", 0x100000000ull | 0x4, 0xFFFFFFFF, 1, false, true},
    {"MessageLevelOnlyAbove31IsDropped", 0x100000000ull, 0xFFFFFFFF, 0, false, false},
};

// GoogleTest picks this up for the parameter type and shows the case name in place of the raw
// bytes of the struct.
void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }

class DecisionTest : public DebugLibTest, public ::testing::WithParamInterface<DecisionCase> {
 protected:
  void SetUp() override {
    DebugLibTest::SetUp();
    // The base fixture does not know this counter. Without the reset, counts from earlier cases
    // would add up.
    ResetFormatCalls();
  }
};

TEST_P(DecisionTest, FormatsCapturesAndWritesAsTheLevelsSay) {
  const DecisionCase& c = GetParam();
  SetPrintLevel(c.printLevel);

  DebugPrint(c.messageLevel, "Message %a-%a", "one", "two");

  // Capture comes before write, and the comparison below is ordered, so a library that wrote first
  // would fail.
  std::vector<std::string> expected;
  if (c.captured) {
    expected.push_back("capture: Message one-two");
  }
  if (c.written) {
    expected.push_back("write: Message one-two");
  }
  EXPECT_THAT(Events(), ElementsAreArray(expected));
  EXPECT_EQ(FormatCalls(), c.formats);
  // One query in each case, including those where nothing is written: the level is asked for once
  // and not again before the write.
  EXPECT_EQ(PrintLevelQueries(), 1);
  if (c.captured) {
    // "Message one-two" has 15 characters; the terminator is not counted.
    EXPECT_THAT(CaptureLengths(), ElementsAreArray({UINTN{15}}));
  }
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Levels, DecisionTest, ::testing::ValuesIn(kDecisionCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::test
