// The fault-injection sweep of the shipped image: every run on the sample
// board and on board variants passes its checks; the rules say what the
// driver's failure table says; and each check catches the fault it is for.
#include <Sweep/Sweep.h>

#include <Contract/ServiceCatalogue.h>
#include <Firmware/Status.h>
#include <Machine/Machine.h>
#include <Scenario/ServiceStatuses.h>
#include <Sweep/FailureStatuses.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace qv::emu::sweep {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// Both directories come from macros set by the build. The image and the variants' sample volume
// lie under the first, the shipped scenario under the second.
const std::filesystem::path kBuild = QV_BUILD_DIR;
const std::filesystem::path kSource = QV_TEST_SOURCE_DIR;
// An error status is the top bit over a small code. Code 15 is access denied, which is why the
// refused table below prints "Access Denied".
constexpr uint64_t kAccessDenied = kErrorBit | 15;

const std::vector<uint8_t>& Image() {
  static const auto image = ReadInputFile(kBuild / "Quorvalin.efi", InputKind::kImage);
  return image;
}

// Loads the scenario anew on each call, so a caller may change its copy without touching another
// test's.
Scenario Shipped() {
  return LoadScenario(kSource / "Boards" / "Board14" / "scenario.toml", ScenarioContext{kBuild, kSource});
}

Scenario FromText(const std::string& text) {
  return ParseScenario(text, "case.toml", kBuild, ScenarioContext{kBuild, kSource});
}

// Gives one line per failed check, for the message shown when a sweep fails, and an empty string
// when no run failed. A run without injections is the recording run. A run with two is labelled by
// its first, the failure that led to the tear-down.
std::string Failures(const SweepReport& report) {
  std::string text;
  for (const auto& run : report.runs) {
    for (const auto& f : run.failures) {
      text += (run.injections.empty() ? std::string("recording run")
                                      : Label({run.injections[0].service, run.injections[0].call})) +
              ": " + f + "\n";
    }
  }
  return text;
}

// The first run of the report is the recording run. The calls it made are listed again here, and
// the number of runs the sweep should have added is worked out from them, so a sweep that silently
// skips a call site fails on the count even if each run it did make passes.
TEST(FaultSweep, EveryRunOnTheShippedScenarioPasses) {
  SweepReport report = RunSweep(Shipped(), Image(), "Quorvalin.efi");
  ASSERT_FALSE(report.runs.empty());
  EXPECT_EQ(report.Failures(), 0u) << Failures(report);

  // One run per recorded call and status, plus the tear-down failing on top
  // of each failure that leads to it.
  std::vector<CallSite> recorded = CallSites(report.runs[0].result);
  // A call site adds one run per failure status of its service: a service with three statuses that
  // is called twice adds six. A site whose service has none adds no run and must instead turn up
  // in the report's list of sites that cannot be injected.
  size_t single = 0, notInjectable = 0;
  for (const auto& site : recorded) {
    size_t n = FailureStatusesOf(site.service).statuses.size();
    single += n;
    notInjectable += n == 0;
  }
  // Pairs are counted from the report itself, so the sum below pins the remaining runs to the
  // recording run (the 1) plus the single injections. That there are pairs at all is checked
  // separately.
  size_t pairs =
      std::count_if(report.runs.begin(), report.runs.end(), [](const SweepRun& r) { return r.injections.size() == 2; });
  EXPECT_EQ(report.runs.size(), 1 + single + pairs);
  EXPECT_EQ(report.notInjectable.size(), notInjectable);
  // Calls are numbered from 1 per service, so this asks for the third table install. RaiseTPL has
  // no failure status, yet it must still be recorded, which keeps the count of sites that cannot
  // be injected above zero.
  EXPECT_THAT(recorded, Contains(CallSite{"InstallAcpiTable", 3}));
  EXPECT_THAT(recorded, Contains(CallSite{"RaiseTPL", 1}));
  EXPECT_GT(pairs, 0u);
  for (const auto& r : report.runs) {
    if (r.injections.size() == 2) {
      EXPECT_EQ(r.injections[1].service, "UninstallMultipleProtocolInterfaces");
    }
  }

  ResourceFigures f = Figures(report);
  // The maximum covers the runs of the whole sweep, the recording run among them, so it cannot be
  // below the baseline. The upper limit is 64 KiB.
  EXPECT_GT(f.baselineStackBytes, 256u);  // at least one message buffer
  EXPECT_GE(f.maxStackBytes, f.baselineStackBytes);
  EXPECT_LT(f.maxStackBytes, 0x10000u);
  // The handle buffer (one 8-byte handle) and the three sections, each freed
  // before the next is made.
  const BoardFacts facts = FactsOf(Shipped());
  // The expected pool figures are derived from the section sizes in the volume. Four allocations
  // are the handle buffer and three sections. Since one buffer is freed before the next is made,
  // the peak is the largest single section and not the sum; holding two at once would raise both
  // peak figures.
  uint64_t sectionBytes = 0, largest = 0;
  for (const auto& section : *facts.volumes[0]) {
    sectionBytes += section.size;
    largest = std::max(largest, section.size);
  }
  EXPECT_EQ(f.baselinePool.allocations, 4u);
  EXPECT_EQ(f.baselinePool.allocatedBytes, 8 + sectionBytes);
  EXPECT_EQ(f.baselinePool.peakBytes, largest);
  EXPECT_EQ(f.baselinePool.peakBuffers, 1u);
  EXPECT_EQ(f.maxPoolPeakBuffers, 2u);  // a kept section buffer beside the next one
}

// Board variants that move the calls about: the print level's sources, a
// level that never settles, two volumes, missing protocols and volumes.
struct VariantCase {
  // Becomes the last part of the test's name through the lambda at the end of the list, so it must
  // be unique and made of letters and digits.
  const char* name;
  // A whole scenario of its own, not a change laid over the shipped one. What it doesn't set, such
  // as the print level in the first case, is left to the parser's defaults.
  const char* toml;
};

class FaultSweepVariantTest : public ::testing::TestWithParam<VariantCase> {};

// The variants make different numbers of calls, so no exact count is expected. Asking for more
// than one run makes sure that at least one failure was injected, and that zero failures doesn't
// just describe a lone recording run.
TEST_P(FaultSweepVariantTest, EveryRunPasses) {
  SweepReport report = RunSweep(FromText(GetParam().toml), Image(), "Quorvalin.efi");
  EXPECT_GT(report.runs.size(), 1u);
  EXPECT_EQ(report.Failures(), 0u) << Failures(report);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, FaultSweepVariantTest,
    ::testing::Values(VariantCase{"PrintLevelZero", "volumes = [\"${build}/Boards/sample.fv\"]\n"},
                      VariantCase{"HobInfoOnly",
                                  "volumes = [\"${build}/Boards/sample.fv\"]\n"
                                  "[configuration_tables]\nprint_level_hob = { value = 0x40 }\n"},
                      VariantCase{"EntryAtNotify",
                                  "volumes = [\"${build}/Boards/sample.fv\"]\nentry_tpl = \"TPL_NOTIFY\"\n"
                                  "[board]\ncmos_print_level = 0x80000042\n"},
                      VariantCase{"TwoVolumes",
                                  "volumes = [\"${build}/Boards/sample.fv\", \"${build}/Boards/sample.fv\"]\n"
                                  "[board]\ncmos_print_level = 0x80000042\n"},
                      VariantCase{"NoAcpiTableProtocol",
                                  "volumes = [\"${build}/Boards/sample.fv\"]\n"
                                  "[protocols]\nacpi_table = false\n[board]\ncmos_print_level = 0x80000042\n"},
                      VariantCase{"NoVolume", "[board]\ncmos_print_level = 0x80000042\n"},
                      // Calls after an entry whose failure removed the protocol.
                      VariantCase{"CallsAfterAFailedEntry",
                                  "[board]\ncmos_print_level = 0x80000042\n"
                                  "[[after_entry]]\nprotocol = \"DebugMask\"\nmember = \"GetDebugMask\"\n"
                                  "[[after_entry]]\nprotocol = \"DebugMask\"\nmember = \"GetDebugMask\"\n"
                                  "find = \"image_handle\"\n"},
                      VariantCase{"UartsAlreadyLive",
                                  "volumes = [\"${build}/Boards/sample.fv\"]\n[board]\ncmos_print_level = 0x80000042\n"
                                  "lpc_decode = true\nsuper_io.device3 = { activate = 1, base = 0x3F8, irq = 4 }\n"
                                  "super_io.device2 = { activate = 1, base = 0x2F8, irq = 3 }\n"
                                  "uart.3F8 = { lcr = 0x03, divisor = 1, fifo = true }\n"
                                  "uart.2F8 = { lcr = 0x03, divisor = 1, fifo = true }\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Other drivers' calls after the entry: their lookups are firmware calls,
// so the sweep fails each in turn, and the member is then not called.
TEST(FaultSweep, FailsTheLookupsOfTheCallsAfterTheEntry) {
  SweepReport report = RunSweep(FromText("volumes = [\"${build}/Boards/sample.fv\"]\n"
                                         "[board]\ncmos_print_level = 0x80000042\n"
                                         "[[after_entry]]\nprotocol = \"DebugMask\"\nmember = \"SetDebugMask\"\n"
                                         "args = [\"this\", \"0x100000040\"]\n"
                                         "[[after_entry]]\nprotocol = \"DebugMask\"\nmember = \"GetDebugMask\"\n"
                                         "[[after_entry]]\nprotocol = \"DebugMask\"\nmember = \"GetDebugMask\"\n"
                                         "find = \"image_handle\"\nargs = [\"this\", \"null\"]\n"),
                                Image(), "Quorvalin.efi");
  EXPECT_EQ(report.Failures(), 0u) << Failures(report);
  const std::vector<CallSite> lookups = {{"LocateProtocol", 3}, {"LocateProtocol", 4}, {"HandleProtocol", 2}};
  for (size_t i = 0; i < lookups.size(); ++i) {
    auto run = std::find_if(report.runs.begin(), report.runs.end(), [&](const SweepRun& r) {
      return r.injections.size() == 1 && CallSite{r.injections[0].service, r.injections[0].call} == lookups[i];
    });
    ASSERT_NE(run, report.runs.end()) << Label(lookups[i]) << " was never failed";
    ASSERT_EQ(run->result.afterEntry.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(run->result.afterEntry[k].made, k != i) << Label(lookups[i]) << ", call " << k;
    }
  }
}

// A scenario can fail exactly the services the firmware can fail, and the
// sweep fails calls only as a scenario could: each status it injects is one
// the service's contract lists.
TEST(FaultSweep, InjectsOnlyStatusesAScenarioMayGive) {
  std::vector<std::string> failable;
  for (const auto& s : contract::kServices) {
    if (contract::IsFailable(s)) failable.push_back(s.name);
  }
  ASSERT_FALSE(failable.empty());
  for (const std::string& service : failable) {
    SCOPED_TRACE(service);
    EXPECT_TRUE(ServiceIsFailable(service));
    EXPECT_FALSE(ServiceCanReturn(service, kEfiSuccess));
    for (uint64_t status : sweep::FailureStatusesOf(service).statuses) {
      EXPECT_TRUE(ServiceCanReturn(service, status)) << StatusName(status);
    }
  }
  for (const char* service : {"RaiseTPL", "RestoreTPL", "CopyMem", "SetMem"}) {
    EXPECT_TRUE(sweep::FailureStatusesOf(service).statuses.empty()) << service;
    EXPECT_FALSE(ServiceIsFailable(service)) << service;
  }
}

// The sweep compares injected runs with a recording run that has no failure in it. A scenario that
// already fails a call would spoil that basis, so it must be refused with an exception.
TEST(FaultSweep, RejectsAScenarioThatInjectsItsOwnFailures) {
  Scenario s = FromText("[[fail]]\nservice = \"ReadFile\"\nstatus = \"EFI_NOT_FOUND\"\n");
  EXPECT_THROW(RunSweep(s, Image(), "Quorvalin.efi"), InputError);
}

// The rules restate the driver's failure table, independent of any run.
std::string Text(const Prediction& p) {
  // Flattens the predicted serial output into one string that can be compared whole, order
  // included. A piece ends in a bar, and only reports and status lines get a prefix: a report of
  // "!EFI_ERROR (Status)" made before the console is up becomes "report:!EFI_ERROR (Status)
  // (early)|".
  std::string text;
  for (const auto& piece : p.serial) {
    text += (piece.kind == SerialPiece::Kind::Report       ? "report:"
             : piece.kind == SerialPiece::Kind::StatusLine ? "status:"
                                                           : "") +
            piece.text + (piece.beforeConsole ? " (early)" : "") + "|";
  }
  return text;
}

// No machine runs here: Predict works from the board's facts and a list of injections, each a
// service, a call number counted from 1, and a status. The facts are checked first because the
// expected texts rest on them, with one reading line for each of the three sections.
TEST(DriverRules, SayWhatTheFailureTableSays) {
  const BoardFacts facts = FactsOf(Shipped());
  ASSERT_EQ(facts.volumes.size(), 1u);
  ASSERT_TRUE(facts.volumes[0]);
  EXPECT_EQ(facts.volumes[0]->size(), 3u);
  EXPECT_EQ(facts.cmosLevel, 0x80000042u);
  const std::string reading = "Reading tables from Storage files|";

  Prediction normal = Predict(facts, {});
  EXPECT_EQ(normal.status, kEfiSuccess);
  EXPECT_EQ(normal.tables, 3u);
  EXPECT_TRUE(normal.debugMaskInstalled);
  EXPECT_EQ(Text(normal), reading + reading + reading);

  // A missing protocol ends the driver with that same status. LocateProtocol is called once, so no
  // further look-up follows, and the last call is the tear-down that removes the Debug Mask
  // protocol.
  Prediction acpi = Predict(facts, {{"LocateProtocol", 1, kEfiNotFound}});
  EXPECT_EQ(acpi.status, kEfiNotFound);
  EXPECT_TRUE(acpi.teardown);
  EXPECT_FALSE(acpi.debugMaskInstalled);
  EXPECT_EQ(Text(acpi), "Error in locating AcpiTable protocol|");
  EXPECT_EQ(acpi.calls.back(), "UninstallMultipleProtocolInterfaces");
  EXPECT_EQ(std::count(acpi.calls.begin(), acpi.calls.end(), "LocateProtocol"), 1);

  // A refused table is not fatal. The first table is already in and the second is read and
  // refused, then the loop ends: two reading lines, one table, one assertion, and still success on
  // return.
  Prediction install = Predict(facts, {{"InstallAcpiTable", 2, kAccessDenied}});
  EXPECT_EQ(install.status, kEfiSuccess);
  EXPECT_FALSE(install.teardown);
  EXPECT_EQ(install.tables, 1u);
  EXPECT_EQ(install.assertions, 1u);
  EXPECT_EQ(Text(install), reading + reading + "status:Access Denied|report:!EFI_ERROR (Status)|");
  // Three frees are the handle buffer, the first section and the refused second section.
  EXPECT_EQ(std::count(install.calls.begin(), install.calls.end(), "FreePool"), 3);  // its buffer too

  // Failing to install the Debug Mask protocol is reported early, but the driver carries on and
  // installs its tables as usual.
  Prediction mask = Predict(facts, {{"InstallMultipleProtocolInterfaces", 1, kEfiOutOfResources}});
  EXPECT_EQ(mask.status, kEfiSuccess);
  EXPECT_FALSE(mask.debugMaskInstalled);
  EXPECT_EQ(Text(mask),
            "status:Out of Resources (early)|report:!EFI_ERROR (Status) (early)|" + reading + reading + reading);

  // The first failure leads to the tear-down, and the second makes the tear-down fail too. The
  // driver still returns the first status, Out of Resources, and the protocol it could not remove
  // remains installed.
  Prediction uninstall = Predict(facts, {{"LocateHandleBuffer", 1, kEfiOutOfResources},
                                         {"UninstallMultipleProtocolInterfaces", 1, kEfiInvalidParameter}});
  EXPECT_EQ(uninstall.status, kEfiOutOfResources);
  EXPECT_TRUE(uninstall.debugMaskInstalled);
  EXPECT_EQ(Text(uninstall),
            "Error in locating USB port XHCI protocol|status:Invalid Parameter|report:!EFI_ERROR (Status)|");

  // This failure shows twice, as an assertion and as an error message, and no section is read
  // after it.
  Prediction handle = Predict(facts, {{"HandleProtocol", 1, kEfiUnsupported}});
  EXPECT_EQ(handle.status, kEfiUnsupported);
  EXPECT_EQ(Text(handle), "report:!(((INTN)(RETURN_STATUS)(Status)) < 0)|Error in locating USB port XHCI protocol|");
  EXPECT_EQ(std::count(handle.calls.begin(), handle.calls.end(), "ReadFile"), 0);

  // A failed free changes nothing else: the tables still go in, and the kept buffer is listed
  // under the service that allocated it.
  Prediction keep = Predict(facts, {{"FreePool", 1, kEfiInvalidParameter}});
  EXPECT_EQ(keep.keptBuffers, std::vector<std::string>{"LocateHandleBuffer"});
  EXPECT_EQ(keep.tables, 3u);
}

// Known codes print as names. Others print as eight hex digits of the low 32 bits, so the error
// bit is lost: code 34 is 0x22 and gives "00000022".
TEST(DriverRules, StatusTextFollowsThePrintRules) {
  EXPECT_EQ(StatusText(kEfiSuccess), "Success");
  EXPECT_EQ(StatusText(kEfiOutOfResources), "Out of Resources");
  EXPECT_EQ(StatusText(kErrorBit | 33), "Compromised Data");
  EXPECT_EQ(StatusText(kErrorBit | 34), "00000022");
  EXPECT_EQ(StatusText(6), "00000006");
}

// Each check, shown a run that differs from the rules in one way, fails
// with a line that names the difference (a text fault may fail more than
// one check).
struct MismatchCase {
  const char* name;
  // Alters a copy of a good run in place, so one case cannot affect another.
  std::function<void(RunResult&)> spoil;
  // A part of the failure line that must appear; other lines may appear beside it.
  const char* failure;
};

class CheckRunTest : public ::testing::TestWithParam<MismatchCase> {};

// The good run and its prediction are made once and shared by the cases as constants. The good run
// has to pass first: only then can a failure of the altered copy be put down to the alteration.
TEST_P(CheckRunTest, NamesTheDifference) {
  static const RunResult baseline = RunMachine(Shipped(), Image(), "Quorvalin.efi");
  static const Prediction expected = Predict(FactsOf(Shipped()), {});
  unsigned checks = 0;
  ASSERT_TRUE(CheckRun(expected, {}, baseline, checks).empty());
  RunResult spoilt = baseline;
  GetParam().spoil(spoilt);
  // CheckRun adds to this counter, so it is cleared to show that the second call made checks of
  // its own.
  checks = 0;
  auto failures = CheckRun(expected, {}, spoilt, checks);
  EXPECT_GT(checks, 0u);
  EXPECT_THAT(failures, Contains(HasSubstr(GetParam().failure)));
}

INSTANTIATE_TEST_SUITE_P(
    Checks, CheckRunTest,
    ::testing::Values(MismatchCase{"Fault",
                                   [](RunResult& r) {
                                     r.stop = StopKind::Fault;
                                     r.stopMessage = "guest fault: #GP";
                                   },
                                   "did not return: guest fault: #GP"},
                      MismatchCase{"ExtraCall",
                                   [](RunResult& r) {
                                     r.calls.push_back({"FreePool", 0, 0, false});
                                   },
                                   "call 20: expected (none), got FreePool"},
                      MismatchCase{"LeakedBuffer",
                                   [](RunResult& r) {
                                     r.poolLeaks.push_back({0x1000000, 322, "ReadSection", 0});
                                   },
                                   "expected 0, got 1: 0x1000000+322 from ReadSection"},
                      MismatchCase{"MissingTable", [](RunResult& r) { r.tables.pop_back(); }, "tables: expected 3"},
                      MismatchCase{"WrongChecksum", [](RunResult& r) { r.tables[1].checksumOk = false; },
                                   "a checksum is wrong"},
                      MismatchCase{"MissingMessage",
                                   [](RunResult& r) {
                                     r.uartText[0].resize(r.uartText[0].size() - 1);
                                     r.uartText[1] = r.uartText[0];
                                   },
                                   "UART 0x3F8 text"},
                      MismatchCase{"UartsDiffer", [](RunResult& r) { r.uartText[1] = r.uartText[0] + r.uartText[0]; },
                                   "UART 0x2F8 text"},
                      MismatchCase{"StraySignal",
                                   [](RunResult& r) {
                                     r.signals.push_back({0xCB0, 1, 0xD2, 0});
                                   },
                                   "signals"},
                      MismatchCase{"StrayBreakpoint",
                                   [](RunResult& r) {
                                     r.breakpoints.push_back({0x400000, 0});
                                   },
                                   "breakpoints: expected 0, got 1"},
                      MismatchCase{"TplLeftRaised", [](RunResult& r) { r.exitTpl = 31; }, "TPL on return 31"},
                      MismatchCase{"DebugMaskLevel", [](RunResult& r) { r.debugMask->level = 0x40; },
                                   "GetDebugMask after the entry: expected 0x80000042, got EFI_SUCCESS 0x40"},
                      MismatchCase{"DebugMaskNotAsked", [](RunResult& r) { r.debugMask.reset(); },
                                   "GetDebugMask after the entry: expected 0x80000042, got no call"},
                      MismatchCase{"FirmwareNote",
                                   [](RunResult& r) {
                                     r.notes.push_back({"FreePool of 0x10", 0});
                                   },
                                   "firmware objected: FreePool of 0x10"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckRun, AfterEntryOutcomesDisagreeingWithTheRules) {
  Scenario s = FromText("volumes = [\"${build}/Boards/sample.fv\"]\n[board]\ncmos_print_level = 0x80000042\n"
                        "[[after_entry]]\nprotocol = \"DebugMask\"\nmember = \"SetDebugMask\"\n"
                        "args = [\"this\", \"0x100000040\"]\n"
                        "[[after_entry]]\nprotocol = \"DebugMask\"\nmember = \"GetDebugMask\"\n");
  const RunResult baseline = RunMachine(s, Image(), "Quorvalin.efi");
  const Prediction expected = Predict(FactsOf(s), {});
  unsigned checks = 0;
  ASSERT_TRUE(CheckRun(expected, {}, baseline, checks).empty());
  RunResult r = baseline;
  r.afterEntry[1].outCells = {0x100000040};
  EXPECT_THAT(CheckRun(expected, {}, r, checks),
              Contains(HasSubstr("after-entry call 1: out-cells: expected [0x40], got [0x100000040]")));
  r = baseline;
  r.afterEntry[0].made = false;
  EXPECT_THAT(CheckRun(expected, {}, r, checks),
              Contains(HasSubstr("after-entry call 0: expected the lookup's EFI_SUCCESS and the call, got "
                                 "EFI_SUCCESS, no call")));
  r = baseline;
  r.afterEntry.pop_back();
  EXPECT_THAT(CheckRun(expected, {}, r, checks), Contains(HasSubstr("after-entry calls: expected 2 outcomes, got 1")));
}

// Uses a run of its own because it changes the result. Only the status is altered, so the run now
// claims an error while its Debug Mask protocol is still installed, which breaks two rules at
// once: the predicted status, and that an error leaves no protocol behind.
TEST(CheckRun, StatusAndDebugMaskDisagreeingWithTheRules) {
  RunResult r = RunMachine(Shipped(), Image(), "Quorvalin.efi");
  Prediction expected = Predict(FactsOf(Shipped()), {});
  unsigned checks = 0;
  r.status = kEfiNotFound;  // an error status with the protocol still installed
  auto failures = CheckRun(expected, {}, r, checks);
  EXPECT_THAT(failures, Contains(HasSubstr("entry status: expected EFI_SUCCESS, got EFI_NOT_FOUND")));
  EXPECT_THAT(failures, Contains(HasSubstr("Debug Mask protocol installed after entry status EFI_NOT_FOUND")));

  // An injection the run never made is not a test of anything.
  failures =
      CheckRun(expected, {{"ReadFile", 2, kEfiNotFound}}, RunMachine(Shipped(), Image(), "Quorvalin.efi"), checks);
  EXPECT_THAT(failures, Contains(HasSubstr("injected failure of ReadFile#2 never happened")));
}

}  // namespace
}  // namespace qv::emu::sweep
