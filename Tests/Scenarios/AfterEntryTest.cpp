// Other drivers' calls once the entry has returned, on the emulator: the
// level GetDebugMask reports after each print-level source, SetDebugMask
// and GetDebugMask as callers use them, the lookup that finds nothing after
// a failed entry, and how the summary and the JSON report show them.
#include <AfterEntryCases.h>

#include <Machine/Machine.h>
#include <Report/Report.h>

#include <Firmware/Status.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace qv::emu {
namespace {

using ::testing::HasSubstr;

const std::filesystem::path kBuild = QV_BUILD_DIR;
const std::filesystem::path kSource = QV_TEST_SOURCE_DIR;

RunResult Boot(const std::string& toml) {
  Scenario s = ParseScenario(toml, "after-entry.toml", kBuild, ScenarioContext{kBuild, kSource});
  return RunMachine(s, ReadInputFile(*s.image, InputKind::kImage), s.image->string());
}

class AfterEntryCaseTest : public ::testing::TestWithParam<after_entry_cases::Case> {};

TEST_P(AfterEntryCaseTest, ReportsWhatEachCallGave) { after_entry_cases::ExpectCase(Boot(GetParam().toml), GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, AfterEntryCaseTest, ::testing::ValuesIn(after_entry_cases::Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

using after_entry_cases::CaseNamed;

// What a user reads: the level on the protocol's line, each call with its
// arguments and outcome, and the same in the JSON report.
TEST(AfterEntrySummary, ShowsTheLevelAndEachCall) {
  RunResult r = Boot(CaseNamed("SetAboveBit31ThenGet").toml);
  std::ostringstream summary;
  WriteSummary(r, summary);
  EXPECT_THAT(summary.str(), HasSubstr("Debug Mask: GetDebugMask reports 0x80000042\n"));
  EXPECT_THAT(summary.str(), HasSubstr("Calls after the entry: 3\n"
                                       "  0  DebugMask.SetDebugMask(this, 0x100000040) by LocateProtocol: EFI_SUCCESS\n"
                                       "  1  DebugMask.GetDebugMask(this, out) by LocateProtocol: EFI_SUCCESS, out 0x40\n"
                                       "  2  DebugMask.GetDebugMask(this, out) by HandleProtocol: EFI_SUCCESS, out 0x40\n"));
  nlohmann::json j = JsonReport(r, Observer::kEmulator);
  EXPECT_EQ(j["debug_mask"]["level"], 0x80000042u);
  ASSERT_EQ(j["after_entry"].size(), 3u);
  EXPECT_EQ(j["after_entry"][0]["arguments"], nlohmann::json({"this", "0x100000040"}));
  EXPECT_EQ(j["after_entry"][1]["outcome"]["out"], nlohmann::json({0x40}));
  EXPECT_EQ(j["after_entry"][2]["lookup"], "HandleProtocol");

  RunResult failed = Boot(CaseNamed("AfterAFailedEntry").toml);
  std::ostringstream text;
  WriteSummary(failed, text);
  EXPECT_THAT(text.str(), HasSubstr("  0  DebugMask.GetDebugMask(this, out) by LocateProtocol: not made, "
                                    "LocateProtocol returned EFI_NOT_FOUND\n"));
  nlohmann::json k = JsonReport(failed, Observer::kEmulator);
  EXPECT_TRUE(k["debug_mask"].is_null());
  EXPECT_EQ(k["after_entry"][1]["outcome"]["lookup_status_name"], "EFI_UNSUPPORTED");
  EXPECT_EQ(k["after_entry"][1]["outcome"]["made"], false);
}

// The lookups are firmware calls like the image's: an injected failure
// reaches them, and the member is then not called.
TEST(AfterEntryLookup, AnInjectedFailureLeavesTheCallUnmade) {
  RunResult r = Boot(CaseNamed("Cmos").toml + "[[fail]]\nservice = \"LocateProtocol\"\ncall = 3\nstatus = \"EFI_NOT_FOUND\"\n");
  ASSERT_EQ(r.afterEntry.size(), 1u);
  EXPECT_FALSE(r.afterEntry[0].made);
  EXPECT_EQ(r.afterEntry[0].lookupStatus, kEfiNotFound);
  EXPECT_TRUE(r.unfiredFailures.empty());
  EXPECT_EQ(r.debugMask->level, 0x80000042u) << "the firmware's own look needs no lookup";
}

// A member given a pointer no caller should pass faults after the entry
// has returned: the run is a fault, the entry's status stays.
TEST(AfterEntryFault, ABadPointerStopsTheRunAfterTheEntry) {
  RunResult r = Boot(CaseNamed("Cmos").toml +
                    "[[after_entry]]\nprotocol = \"DebugMask\"\nmember = \"GetDebugMask\"\nargs = [\"this\", 8]\n");
  EXPECT_EQ(r.stop, StopKind::Fault);
  ASSERT_TRUE(r.memoryFault);
  EXPECT_EQ(r.memoryFault->kind, "null-access");
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(*r.status, kEfiSuccess);
  EXPECT_EQ(r.afterEntry.size(), 1u) << "the first call came back, the second did not";
  std::ostringstream summary;
  WriteSummary(r, summary);
  EXPECT_THAT(summary.str(), HasSubstr("Entry returned EFI_SUCCESS (0x0)\nRun stopped after the entry (fault): "
                                       "after the entry returned EFI_SUCCESS: guest fault: null-access"));
  EXPECT_THAT(summary.str(), HasSubstr("  1  DebugMask.GetDebugMask(this, 0x8) by LocateProtocol: not reached"));
}

}  // namespace
}  // namespace qv::emu
