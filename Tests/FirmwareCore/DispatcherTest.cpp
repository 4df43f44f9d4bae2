// The dispatcher on the core's host build, with entries that are not run
// but recorded: start order across BEFORE/AFTER chains and cycles, late
// producers, and driver files that cannot be started.
#include "CoreFixture.h"

#include <DispatchCases.h>
#include <Dispatcher.h>
#include <Volume/GuidText.h>
#include <Volume/VolumeBuilder.h>

#include <gmock/gmock.h>

namespace qv::firmware::test {
namespace {

namespace dc = qv::emu::dispatch_cases;
namespace fv = qv::formats;
using ::testing::ElementsAre;

// The number goes into both the first field and the last byte, so each n from 0 to 255 gives a
// distinct name; FileName(2) starts with 0xD15C.
fv::FormatGuid FileName(uint8_t n) { return fv::FormatGuid{0xD15Au + n, 0, 0, {0, 0, 0, 0, 0, 0, 0, n}}; }
std::string Text(uint8_t n) { return qv::emu::volume::GuidText(FileName(n)); }

const std::vector<uint8_t>& Image() {
  static const auto image = dc::ReadBytes(QV_PRODUCER_IMAGE);
  return image;
}

// FakeEntry is a free function with no access to the fixture, so the start order is gathered here
// and SetUp empties it before each test.
std::vector<uint32_t>& Entered() {
  static std::vector<uint32_t> entered;
  return entered;
}
// UINT32_MAX matches no driver index, so by default no entry installs the protocol.
uint32_t mInstallsConfigDatabase = UINT32_MAX;  // the driver index whose entry installs it
bool mLateConfigDatabase = false;

// The index of the driver just started, from its report line.
uint32_t LastStarted() {
  // The trailing space keeps longer keywords with the same beginning from matching. The search
  // runs from the newest line back, and stoul stops at the space after the index, so "driver-start
  // 0 2 ..." gives 0.
  const std::string keyword = "driver-start ";
  for (auto line = ReportLines().rbegin(); line != ReportLines().rend(); ++line) {
    if (line->rfind(keyword, 0) == 0) return static_cast<uint32_t>(std::stoul(line->substr(keyword.size())));
  }
  ADD_FAILURE() << "an entry called without its driver-start line";
  return UINT32_MAX;
}

// The entry learns which driver it stands for from the report, so the dispatcher must write the
// driver-start line before calling it. An install made here happens while the pass is still
// running.
EFI_STATUS FakeEntry(const LoadedDriver&, EFI_SYSTEM_TABLE*) {
  uint32_t index = LastStarted();
  Entered().push_back(index);
  if (index == mInstallsConfigDatabase) InstallConfigDatabaseProtocol(nullptr, 0);
  return EFI_SUCCESS;
}
// Stands in for a producer that is not a driver file: when enabled, it installs the protocol and
// returns true to say that something new arrived.
bool AfterFirstPass() {
  if (!mLateConfigDatabase) return false;
  InstallConfigDatabaseProtocol(nullptr, 0);
  return true;
}
void SubjectLoaded(const LoadedDriver&) {}

class DispatcherTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    Entered().clear();
    mInstallsConfigDatabase = UINT32_MAX;
    mLateConfigDatabase = false;
    Build();
  }

  // Driver files 0, 1, ... with these expressions ("" for none).
  bool Dispatch(const std::vector<std::string>& expressions, DispatchOutcome* outcome = nullptr) {
    std::vector<dc::DriverFile> files;
    for (size_t i = 0; i < expressions.size(); ++i) {
      // An empty expression leaves this unset, which is different from a dependency section that
      // is present but empty.
      std::optional<std::vector<uint8_t>> depex;
      if (!expressions[i].empty()) depex = dc::Depex(expressions[i]);
      // The index is cut to eight bits, so names would repeat from the 257th file on. The
      // expressions in the tests rely on file i being called Text(i).
      files.push_back({FileName(static_cast<uint8_t>(i)), depex, Image(), "D" + std::to_string(i)});
    }
    // The bytes are kept in a member because the view passed to the dispatcher merely points at
    // them.
    volume_ = dc::DriverVolume(files);
    ByteView view{volume_.data(), volume_.size()};
    DispatchOutcome local;
    error_[0] = '\0';
    return DispatchDrivers(&view, 1, nullptr, 0, 0, st, DispatchHooks{FakeEntry, AfterFirstPass, SubjectLoaded},
                           outcome != nullptr ? outcome : &local, error_, sizeof error_);
  }

  std::vector<uint8_t> volume_;
  char error_[160];
};

TEST_F(DispatcherTest, BeforeAndAfterChainsRunAroundTheirFile) {
  // File 4 must precede 0, and 0 must precede 1; file 2 follows 1, and 3 follows 2. The result 4,
  // 0, 1, 2, 3 therefore differs from the order in the volume.
  ASSERT_TRUE(Dispatch({"BEFORE " + Text(1) + " END", "TRUE END", "AFTER " + Text(1) + " END",
                        "AFTER " + Text(2) + " END", "BEFORE " + Text(0) + " END"}));
  EXPECT_THAT(Entered(), ElementsAre(4u, 0u, 1u, 2u, 3u));
}

TEST_F(DispatcherTest, AnOrderingCycleStartsNothingAndSaysWhatEachWaitsFor) {
  // Dispatch still returns true: drivers left waiting are reported line by line and do not count
  // as a failure of the dispatcher.
  ASSERT_TRUE(Dispatch({"AFTER " + Text(1) + " END", "AFTER " + Text(0) + " END"}));
  EXPECT_TRUE(Entered().empty());
  EXPECT_THAT(Lines("driver-not-dispatched"),
              ElementsAre("driver-not-dispatched 0 after " + Text(1), "driver-not-dispatched 1 after " + Text(0)));
}

TEST_F(DispatcherTest, AProducerDriverOrALateProducerOpensTheNextPass) {
  const std::string needs = std::string("PUSH ") + dc::kConfigDatabaseProtocol + " END";
  mInstallsConfigDatabase = 1;
  DispatchOutcome outcome;
  ASSERT_TRUE(Dispatch({needs, "TRUE END"}, &outcome));
  EXPECT_THAT(Entered(), ElementsAre(1u, 0u));
  // Driver 1 runs first and its install satisfies driver 0, which starts in pass 2. Both have then
  // started, so the third pass starts nothing.
  EXPECT_EQ(outcome.passes, 3u);
  EXPECT_THAT(Lines("driver-start")[1], ::testing::StartsWith("driver-start 0 2 "));
}

TEST_F(DispatcherTest, ALateProducerStartsItsDriverInPassTwo) {
  mLateConfigDatabase = true;
  DispatchOutcome outcome;
  ASSERT_TRUE(Dispatch({std::string("PUSH ") + dc::kConfigDatabaseProtocol + " END"}, &outcome));
  EXPECT_THAT(Entered(), ElementsAre(0u));
  EXPECT_TRUE(outcome.subjectStarted);
  EXPECT_THAT(Lines("driver-start")[0], ::testing::StartsWith("driver-start 0 2 "));
}

TEST_F(DispatcherTest, FilesThatCannotStartSayWhy) {
  // The volume is built by hand because Dispatch gives every file a working image. File 0 has a
  // true dependency but no PE32 section; file 1 has a PE32 section of four bytes, too short for
  // the headers that "MZ" announces.
  volume_ = [] {
    qv::emu::volume::VolumeRecipe recipe;
    qv::emu::volume::FileRecipe noImage{
        FileName(0), fv::kFileTypeDriver, true, {{fv::kSectionDxeDepex, dc::Depex("TRUE END")}}, {}};
    qv::emu::volume::FileRecipe badImage{
        FileName(1), fv::kFileTypeDriver, true, {{fv::kSectionPe32, {'M', 'Z', 0, 0}}}, {}};
    recipe.files = {noImage, badImage};
    return qv::emu::volume::BuildVolume(recipe);
  }();
  ByteView view{volume_.data(), volume_.size()};
  DispatchOutcome outcome;
  ASSERT_TRUE(DispatchDrivers(&view, 1, nullptr, 0, 1, st, DispatchHooks{FakeEntry, AfterFirstPass, SubjectLoaded},
                              &outcome, error_, sizeof error_));
  EXPECT_TRUE(Entered().empty());
  EXPECT_FALSE(outcome.subjectStarted);
  auto lines = Lines("driver-not-dispatched");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "driver-not-dispatched 0 no-pe32");
  EXPECT_THAT(lines[1], ::testing::StartsWith("driver-not-dispatched 1 bad-image "));
  // The dash fills the place of a name, since these recipes give none, unlike the "D0", "D1" that
  // Dispatch supplies.
  EXPECT_THAT(Lines("driver"), ElementsAre("driver 0 " + Text(0) + " -", "driver 1 " + Text(1) + " -"));
}

TEST_F(DispatcherTest, MoreDriverFilesThanItHoldsIsAnError) {
  // One file past the limit is enough. Their FALSE expressions would keep them from starting
  // anyway, so it is the false result and the error text that show the refusal.
  EXPECT_FALSE(Dispatch(std::vector<std::string>(kMaxDrivers + 1, "FALSE END")));
  EXPECT_STREQ(error_, "more driver files than the dispatcher holds");
  EXPECT_TRUE(Entered().empty());
}

}  // namespace
}  // namespace qv::firmware::test
