// The shipped driver image on scenarios of the board and firmware: the
// sample board, the installer's failure table, the print-level sources, the
// UART and Super I/O start states, the hidden register window and an
// injected InstallAcpiTable failure.
#include <Firmware/Volumes.h>
#include <Machine/Machine.h>
#include <Report/Report.h>

#include <Firmware/Status.h>
#include <Volume/VolumeBuilder.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace qv::emu {
namespace {

// Writes and Reads count entries of r.trace, so the runs made through Boot need tracing switched
// on.
MachineOptions TracedRun() {
  MachineOptions options;
  options.trace = true;
  return options;
}

using ::testing::HasSubstr;
using ::testing::Not;

const std::filesystem::path kBuild = QV_BUILD_DIR;
const std::filesystem::path kSource = QV_TEST_SOURCE_DIR;
// The two file names differ by one in data1, data2, data3 and the last byte of data4, so a mix-up
// is easy to miss when editing.
constexpr Guid kBoard14File{0x0A6A8929, 0xE21C, 0x4293, {0x88, 0x3B, 0x42, 0x5E, 0xB8, 0x01, 0x3A, 0x2D}};
constexpr Guid kBoard15File{0x0A6A8928, 0xE21B, 0x4292, {0x88, 0x3B, 0x42, 0x5E, 0xB8, 0x01, 0x3A, 0x2C}};
// Printed once for each section read and before the table is installed, so its count tells how far
// the loop got: 3 for the sample board, 1 when the first install fails.
const char* const kReading = "Reading tables from Storage files";

const std::vector<uint8_t>& Image() {
  static const auto image = ReadInputFile(kBuild / "Quorvalin.efi", InputKind::kImage);
  return image;
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

Scenario FromText(const std::string& text) {
  return ParseScenario(text, "case.toml", kBuild, ScenarioContext{kBuild, kSource});
}

// EXPECT is used because gtest's ASSERT macros need a function that returns void. A run that
// stopped some other way marks the test failed, but the caller still gets the result and goes on
// checking it.
RunResult Boot(const Scenario& s) {
  RunResult r = RunMachine(s, Image(), "Quorvalin.efi", TracedRun());
  EXPECT_EQ(r.stop, StopKind::Returned) << r.stopMessage;
  return r;
}

RunResult Boot(const std::string& text) { return Boot(FromText(text)); }

// The sample board with extra TOML appended (later tables may repeat none
// of the sample's keys).
const char* const kSample = "volumes = [\"${build}/Boards/sample.fv\"]\n";

bool HasProtocol(const RunResult& r, const Guid& g) {
  return std::any_of(r.imageHandleProtocols.begin(), r.imageHandleProtocols.end(),
                     [&](const ProtocolEntry& p) { return p.guid == g; });
}

// Without a value, every write to the port counts. The address must match exactly, so a wider
// access that starts at a lower port and spans this one is not counted.
size_t Writes(const RunResult& r, uint64_t port, std::optional<uint64_t> value = std::nullopt) {
  return std::count_if(r.trace.begin(), r.trace.end(), [&](const TraceEntry& e) {
    return e.port && e.write && e.address == port && (!value || e.value == *value);
  });
}

size_t Reads(const RunResult& r, uint64_t port) {
  return std::count_if(r.trace.begin(), r.trace.end(),
                       [&](const TraceEntry& e) { return e.port && !e.write && e.address == port; });
}

// Counts the recorded calls by service name, which lets a test show that a step was never reached
// as well as how often it ran.
size_t Calls(const RunResult& r, const std::string& service) {
  return std::count_if(r.calls.begin(), r.calls.end(),
                       [&](const ServiceCallRecord& c) { return c.service == service; });
}

TEST(SampleBoard, InstallsBoard14TablesWithRightChecksums) {
  Scenario s = LoadScenario(kSource / "Boards" / "Board14" / "scenario.toml", ScenarioContext{kBuild, kSource});
  RunResult r = Boot(s);
  ASSERT_TRUE(r.status);
  EXPECT_EQ(*r.status, kEfiSuccess);
  ASSERT_EQ(r.tables.size(), 3u);
  for (const auto& t : r.tables) {
    EXPECT_EQ(t.Signature(), "SSDT");
    EXPECT_TRUE(t.checksumOk) << t.OemTableId();
    EXPECT_EQ(t.Length(), t.bytes.size());
  }
  EXPECT_EQ(Count(r.uartText[0], kReading), 3u);
  EXPECT_EQ(r.uartText[0], r.uartText[1]);
  EXPECT_TRUE(HasProtocol(r, guids::kDebugMaskProtocol));
  EXPECT_TRUE(r.poolLeaks.empty());
  EXPECT_TRUE(r.breakpoints.empty());
  EXPECT_TRUE(r.signals.empty());
  EXPECT_TRUE(r.notes.empty());
  EXPECT_EQ(r.exitTpl, r.entryTpl);
  // The image must run away from its preferred base with at least one relocation. Otherwise the
  // run would say nothing about whether the driver works once relocated.
  EXPECT_NE(r.image.base, r.image.preferredBase);
  EXPECT_GT(r.image.relocations, 0u);

  // The volume ships one table with a stale checksum; the installed copy
  // has it fixed, and only the checksum byte differs.
  Volume sample(s.firmware.volumes[0]);
  int stale = 0;
  // Pairs section i of the file with installed table i, so this also holds the driver to
  // installing the tables in section order.
  for (uint64_t i = 0; i < 3; ++i) {
    auto section = sample.FindSection(kBoard14File, formats::kSectionRaw, i);
    ASSERT_TRUE(section);
    // Only the first Length() bytes of the section are compared, so bytes after the table's end do
    // not matter. The section must be at least that long.
    std::vector<uint8_t> shipped(section->begin(), section->begin() + r.tables[i].Length());
    uint8_t sum = 0;
    // An ACPI table is valid when all its bytes add up to 0 modulo 256. The 8-bit sum wraps by
    // itself, and any other remainder marks the shipped table as stale.
    for (uint8_t b : shipped) sum = static_cast<uint8_t>(sum + b);
    stale += sum != 0;
    // Offset 9 is the checksum byte of the ACPI table header. Taking it from the installed copy
    // makes the comparison below cover every other byte.
    shipped[9] = r.tables[i].bytes[9];
    EXPECT_EQ(shipped, r.tables[i].bytes);
  }
  EXPECT_EQ(stale, 1);
}

// A volume holding the board-14 file with `tables` copies of the sample's
// first table, or only the board-15 file when `tables` is 0.
VolumeConfig MakeVolume(int tables, const std::string& oemTableId = "ONLYONE0") {
  Volume sample(VolumeConfig{"sample.fv", ReadInputFile(kBuild / "Boards" / "sample.fv", InputKind::kVolume)});
  auto first = sample.FindSection(kBoard14File, formats::kSectionRaw, 0);
  std::vector<uint8_t> table(first->begin(), first->end());
  std::copy(oemTableId.begin(), oemTableId.end(), table.begin() + 16);
  volume::FileRecipe file;
  const Guid& name = tables > 0 ? kBoard14File : kBoard15File;
  file.name = {name.data1, name.data2, name.data3, {}};
  std::copy(name.data4.begin(), name.data4.end(), file.name.data4);
  for (int i = 0; i < std::max(tables, 1); ++i) {
    file.sections.push_back({formats::kSectionRaw, table});
  }
  volume::VolumeRecipe recipe;
  recipe.files.push_back(file);
  return VolumeConfig{"made.fv", volume::BuildVolume(recipe)};
}

// One way to make the start-up fail, with the exact text expected on both UARTs.
struct FailureCase {
  const char* name;
  const char* toml;
  int volumes;  // -1: the sample volume; 0: a volume without the file; n: none
  const char* message;
};

class InstallerFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(InstallerFailureTest, ReportsAndUndoesTheStartUp) {
  const FailureCase& c = GetParam();
  // The order of the pieces matters: volumes is a top-level TOML key, so kSample has to come
  // before the first table header, and the [board] key goes last under its own header.
  Scenario s =
      FromText(std::string(c.volumes == -1 ? kSample : "") + c.toml + "\n[board]\ncmos_print_level = 0x80000042\n");
  if (c.volumes == 0) {
    s.firmware.volumes = {MakeVolume(0)};
  }
  RunResult r = Boot(s);
  ASSERT_TRUE(r.status);
  EXPECT_EQ(StatusName(*r.status), "EFI_NOT_FOUND");
  EXPECT_EQ(r.uartText[0], c.message);  // the one message, without a line end
  EXPECT_EQ(r.uartText[1], c.message);
  EXPECT_TRUE(r.tables.empty());
  // The debug mask protocol must be gone from the image handle after the failure, while the loaded
  // image protocol, checked next, must still be there.
  EXPECT_FALSE(HasProtocol(r, guids::kDebugMaskProtocol));
  EXPECT_TRUE(HasProtocol(r, guids::kLoadedImageProtocol));
  EXPECT_TRUE(r.poolLeaks.empty());
  EXPECT_TRUE(r.breakpoints.empty());
}

// The last argument turns each case's name into the test name suffix, so names must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, InstallerFailureTest,
    ::testing::Values(FailureCase{"NoAcpiTableProtocol", "[protocols]\nacpi_table = false", -1,
                                  "Error in locating AcpiTable protocol"},
                      FailureCase{"NoConfigDatabase", "[protocols]\nconfig_database = false", -1,
                                  "Error in locating Config Database protocol"},
                      FailureCase{"NoVolumeAtAll", "", 1, "Error in locating USB port XHCI protocol"},
                      FailureCase{"FileAbsent", "", 0, "Error in locating USB port XHCI protocol"}),
    [](const auto& info) { return std::string(info.param.name); });

// The ACPI table protocol is looked up first. When it is missing, the driver gives up after that
// single call and never searches for volumes.
TEST(InstallerFailure, MissingAcpiTableProtocolLooksUpNothingElse) {
  RunResult r = Boot(std::string(kSample) + "[protocols]\nacpi_table = false\n");
  EXPECT_EQ(Calls(r, "LocateProtocol"), 1u);
  EXPECT_EQ(Calls(r, "LocateHandleBuffer"), 0u);
}

// The first volume lacks the file, the second holds two tables and the third three. Two installed
// tables therefore mean that the search ended at the first match and nothing was merged.
TEST(InstallerFailure, FirstVolumeInHandleOrderSuppliesEveryTable) {
  Scenario s = FromText("[board]\ncmos_print_level = 0x80000042\n");
  s.firmware.volumes = {MakeVolume(0), MakeVolume(2, "FIRSTVOL"), MakeVolume(3, "SECONDVO")};
  RunResult r = Boot(s);
  ASSERT_EQ(r.tables.size(), 2u);
  EXPECT_EQ(r.tables[0].OemTableId(), "FIRSTVOL");
  // One ReadFile misses on the first volume and one succeeds on the second, which makes two.
  EXPECT_EQ(Calls(r, "ReadFile"), 2u);  // the third volume is never probed
  EXPECT_EQ(Count(r.uartText[0], kReading), 2u);
}

// infoShown stands for three reading messages or none; cmosRead tells whether the CMOS data port
// 0x71 is read at all during the boot.
struct LevelCase {
  const char* name;
  const char* toml;
  bool infoShown;
  bool cmosRead;
};

class PrintLevelSourceTest : public ::testing::TestWithParam<LevelCase> {};

TEST_P(PrintLevelSourceTest, DecidesWhetherInfoMessagesAppear) {
  RunResult r = Boot(std::string(kSample) + GetParam().toml);
  EXPECT_EQ(Count(r.uartText[0], kReading), GetParam().infoShown ? 3u : 0u) << r.uartText[0];
  EXPECT_EQ(Reads(r, 0x71) > 0, GetParam().cmosRead);
  // The print level changes only the text: all three tables are installed in each case, even when
  // nothing is shown.
  EXPECT_EQ(r.tables.size(), 3u);
  EXPECT_EQ(r.exitTpl, r.entryTpl);
}

// A level found in the HOB keeps the driver from reading CMOS, even if that level is zero. In
// HobZeroWinsOverCmos the value 0xFFFFFFFF00000000 has all its set bits in the upper half, and the
// messages stay hidden, so only the low 32 bits count. Bit 0x40 alone is enough to show them.
INSTANTIATE_TEST_SUITE_P(
    Sources, PrintLevelSourceTest,
    ::testing::Values(LevelCase{"CmosWithoutHob", "[board]\ncmos_print_level = 0x80000042", true, true},
                      LevelCase{"CmosErrorOnly", "[board]\ncmos_print_level = 0x80000000", false, true},
                      LevelCase{"HobInfo",
                                "[configuration_tables]\nprint_level_hob = { value = 0x40 }\n"
                                "[board]\ncmos_print_level = 0",
                                true, false},
                      LevelCase{"HobZeroWinsOverCmos",
                                "[configuration_tables]\nprint_level_hob = { value = \"0xFFFFFFFF00000000\" }\n"
                                "[board]\ncmos_print_level = 0x80000042",
                                false, false},
                      LevelCase{
                          "OtherGuidHobsFirst",
                          "[configuration_tables]\nprint_level_hob = { value = 0x40, count = 2 }\n"
                          "[[configuration_tables.guid_hobs]]\nname = \"{59D1C24F-50F1-401A-B101-F33E0DAED444}\"\n"
                          "data = [0, 0, 0, 0, 0, 0, 0, 0]\n",
                          true, false},
                      LevelCase{"NoConfigurationTables",
                                "[configuration_tables]\npresent = false\n"
                                "[board]\ncmos_print_level = 0x80000042",
                                true, true},
                      LevelCase{"ConfigurationTablesWithoutHobList",
                                "[configuration_tables]\nhob_list = false\n"
                                "[board]\ncmos_print_level = 0x40",
                                true, true},
                      LevelCase{"EntryAboveCallbackNeverSettles",
                                "entry_tpl = \"TPL_NOTIFY\"\n"
                                "[board]\ncmos_print_level = 0x80000042",
                                false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// base ends inside [board], so the appended key lands in that table. The same failure is printed
// at 0x80000000 and hidden at 0x40, the reverse of what the info messages do.
TEST(PrintLevel, ErrorMessageNeedsTheErrorLevel) {
  const std::string base = std::string(kSample) + "[protocols]\nacpi_table = false\n[board]\n";
  EXPECT_EQ(Boot(base + "cmos_print_level = 0x80000000").uartText[0], "Error in locating AcpiTable protocol");
  EXPECT_EQ(Boot(base + "cmos_print_level = 0x40").uartText[0], "");
}

// The two UARTs start in different states, which shows that the driver decides for each one
// separately. Equal text at the end shows that both work afterwards.
TEST(SerialStartState, ASetUpUartIsLeftAloneAndTheOtherProgrammed) {
  RunResult r = Boot(std::string(kSample) +
                     "[board]\ncmos_print_level = 0x80000042\n"
                     "uart.3F8 = { lcr = 0x03, divisor = 1, fifo = true }\n"
                     "uart.2F8 = { lcr = 0x00, divisor = 12 }\n");
  EXPECT_EQ(Writes(r, 0x3F9), 0u);        // DLM/IER of 0x3F8: never programmed
  EXPECT_EQ(Writes(r, 0x3FB), 2u);        // LCR: DLAB set and cleared only
  EXPECT_EQ(Writes(r, 0x2F9, 0x00), 2u);  // DLM 0x00, then IER 0x00
  EXPECT_EQ(Writes(r, 0x2FB, 0x03), 1u);
  EXPECT_EQ(Count(r.uartText[0], kReading), 3u);
  EXPECT_EQ(r.uartText[0], r.uartText[1]);
}

// Port 0x4F takes the device selects and the configuration values, so its write count tells
// whether the table was written: 2 for selects alone, 2 + 10 = 12 with it.
TEST(SerialStartState, ActiveSuperIoDeviceStopsTheConfigurationWrites) {
  const std::string base = std::string(kSample) + "[board]\ncmos_print_level = 0x80000042\n";
  RunResult active = Boot(base +
                          "super_io.device3 = { activate = 1, base = 0x3F8, irq = 4 }\n"
                          "super_io.device2 = { activate = 1, base = 0x2F8, irq = 3 }\n");
  EXPECT_EQ(Writes(active, 0x4F), 2u);  // the two device selects
  EXPECT_EQ(active.uartText[0], active.uartText[1]);
  EXPECT_EQ(Count(active.uartText[1], kReading), 3u);

  // 0x81 has bit 0 set but is not equal to 1. The full set of writes shows that the driver
  // compares the whole byte and does not test the bit.
  RunResult notExactlyOne = Boot(base + "super_io.device3 = { activate = 0x81, base = 0x3F8 }\n");
  EXPECT_EQ(Writes(notExactlyOne, 0x4F), 12u);  // selects plus the ten table values
  EXPECT_EQ(Count(notExactlyOne.uartText[0], kReading), 3u);

  // Device 3 active at another base: the driver trusts it, so nothing ever
  // answers at 0x3F8, and device 2 is never activated either.
  RunResult elsewhere = Boot(base + "super_io.device3 = { activate = 1, base = 0x3E8, irq = 4 }\n");
  EXPECT_EQ(elsewhere.uartText[0], "");
  EXPECT_EQ(elsewhere.uartText[1], "");
  // A silent console does not hold up the installer: the tables still arrive.
  EXPECT_EQ(elsewhere.tables.size(), 3u);
}

TEST(SerialStartState, DecodingAlreadyOnGivesTheSameText) {
  RunResult on = Boot(std::string(kSample) + "[board]\ncmos_print_level = 0x80000042\nlpc_decode = true\n");
  EXPECT_EQ(Count(on.uartText[0], kReading), 3u);
  EXPECT_EQ(on.uartText[0], on.uartText[1]);
}

TEST(HiddenWindow, BringUpReadsAllOnesAndTheBootGoesOn) {
  RunResult r =
      Boot(std::string(kSample) + "[board]\ncmos_print_level = 0x80000042\nregister_window_bar = \"hidden\"\n");
  // Finds the first read of 0xCFC, the PCI configuration data port. All ones is what a read of an
  // absent device gives.
  auto bar = std::find_if(r.trace.begin(), r.trace.end(),
                          [](const TraceEntry& e) { return e.port && !e.write && e.address == 0xCFC; });
  ASSERT_NE(bar, r.trace.end());
  EXPECT_EQ(bar->value, 0xFFFFFFFFu);
  EXPECT_EQ(*r.status, kEfiSuccess);
  EXPECT_EQ(r.tables.size(), 3u);
  EXPECT_EQ(Count(r.uartText[0], kReading), 3u);
}

// Only the first call is made to fail. The driver asserts, leaves the loop with no table
// installed, and still returns success from its entry point.
TEST(InjectedFailure, InstallAcpiTableFailureAssertsAndStopsTheLoop) {
  RunResult r = Boot(std::string(kSample) +
                     "[[fail]]\nservice = \"InstallAcpiTable\"\ncall = 1\nstatus = \"EFI_OUT_OF_RESOURCES\"\n"
                     "[board]\ncmos_print_level = 0x80000042\n");
  EXPECT_EQ(*r.status, kEfiSuccess);
  EXPECT_TRUE(r.tables.empty());
  for (const auto& text : r.uartText) {
    EXPECT_THAT(text, HasSubstr("ASSERT_EFI_ERROR (Status = Out of Resources)\r\n"));
    EXPECT_THAT(text, HasSubstr("ASSERT [Quorvalin] "));
    EXPECT_THAT(text, HasSubstr("): !EFI_ERROR (Status)\r\n"));
    EXPECT_EQ(Count(text, kReading), 1u);  // no later section is read
  }
  EXPECT_EQ(r.uartText[0], r.uartText[1]);
  // The assertion gives one port signal and one breakpoint, and the run still returns afterwards,
  // as Boot checks.
  ASSERT_EQ(r.signals.size(), 1u);
  EXPECT_EQ(r.signals[0].port, 0xCB0);
  EXPECT_EQ(r.signals[0].value, 0xD2u);
  EXPECT_EQ(r.breakpoints.size(), 1u);
  EXPECT_TRUE(r.poolLeaks.empty());  // the section buffer is freed whatever the result
  EXPECT_EQ(r.AssertionReports().size(), 1u);
}

// No print level is set here. The ASSERT_EFI_ERROR line depends on the level and disappears, while
// the ASSERT line is written regardless.
TEST(InjectedFailure, ReportIsWrittenEvenAtPrintLevelZero) {
  RunResult r =
      Boot(std::string(kSample) + "[[fail]]\nservice = \"InstallAcpiTable\"\nstatus = \"EFI_ACCESS_DENIED\"\n");
  EXPECT_THAT(r.uartText[0], Not(HasSubstr("ASSERT_EFI_ERROR")));
  EXPECT_THAT(r.uartText[0], HasSubstr("ASSERT [Quorvalin] "));
  EXPECT_EQ(r.breakpoints.size(), 1u);
}

// An injection whose call never comes is said, not passed over: the run
// shows nothing of it otherwise.
TEST(InjectedFailure, OneThatNeverFiresIsReportedInTheSummaryAndTheJson) {
  // The LocateProtocol failure fires on the first lookup and so must not be listed. It also ends
  // the start-up early, long before a fiftieth ReadSection could come.
  RunResult r = Boot(std::string(kSample) +
                     "[[fail]]\nservice = \"ReadSection\"\ncall = 50\nstatus = \"EFI_DEVICE_ERROR\"\n"
                     "[[fail]]\nservice = \"LocateProtocol\"\ncall = 1\nstatus = \"EFI_NOT_FOUND\"\n");
  ASSERT_EQ(r.unfiredFailures.size(), 1u);
  EXPECT_EQ(r.unfiredFailures[0].service, "ReadSection");
  EXPECT_EQ(r.unfiredFailures[0].call, 50u);
  std::ostringstream summary;
  WriteSummary(r, summary);
  EXPECT_THAT(summary.str(),
              HasSubstr("\nInjected failures that never fired: 1\n  ReadSection call 50 (EFI_DEVICE_ERROR)\n"));
  const nlohmann::json report = JsonReport(r);
  ASSERT_EQ(report["unfired_failures"].size(), 1u);
  EXPECT_EQ(report["unfired_failures"][0]["service"], "ReadSection");
  EXPECT_EQ(report["unfired_failures"][0]["call"], 50);
  EXPECT_EQ(report["unfired_failures"][0]["status_name"], "EFI_DEVICE_ERROR");

  // The sample has three sections, so the second ReadSection call does happen and the injection
  // fires. The summary must then leave out the heading altogether.
  RunResult all =
      Boot(std::string(kSample) + "[[fail]]\nservice = \"ReadSection\"\ncall = 2\nstatus = \"EFI_NOT_FOUND\"\n");
  EXPECT_TRUE(all.unfiredFailures.empty());
  std::ostringstream quiet;
  WriteSummary(all, quiet);
  EXPECT_THAT(quiet.str(), Not(HasSubstr("never fired")));
}

// Port and memory accesses share one limit. The counters go on after the trace is full, so the
// dropped number is their sum less the 10 kept: 250 accesses would give 240.
TEST(Trace, StopsAtTheScenariosTraceLimitAndSaysSoAtItsEnd) {
  RunResult r =
      RunMachine(FromText(std::string(kSample) + "trace_limit = 10\n"), Image(), "Quorvalin.efi", TracedRun());
  ASSERT_EQ(r.stop, StopKind::Returned);
  EXPECT_EQ(r.trace.size(), 10u);
  EXPECT_EQ(r.traceDropped, r.ioAccesses + r.mmioAccesses - 10);
  std::ostringstream trace;
  WriteTrace(r, trace);
  EXPECT_THAT(trace.str(), HasSubstr("# cut at trace_limit 10: " + std::to_string(r.traceDropped) +
                                     " later accesses not written\n"));
  EXPECT_EQ(JsonReport(r)["trace_dropped"], r.traceDropped);
}

// Calls RunMachine directly because Boot would report any stop other than Returned as a failure.
// The image never returns, so there is no status to read.
TEST(Budget, AGuestThatRunsOutOfInstructionsIsAHang) {
  RunResult r = RunMachine(FromText(std::string(kSample) + "instruction_budget = 2000\n"), Image(), "Quorvalin.efi");
  EXPECT_EQ(r.stop, StopKind::Hang);
  EXPECT_EQ(r.ExitCode(), 3);
  EXPECT_THAT(r.stopMessage, HasSubstr("exhausted at instruction 0x"));
  EXPECT_FALSE(r.status);
}

// Boots repeated on one restored processor report what a fresh machine
// reports, every time: a normal boot, and one whose injected failure makes
// the driver assert and stop at a breakpoint.
TEST(RepeatedBootTest, EachBootReportsWhatAFreshMachineReports) {
  for (const auto& file :
       {kSource / "Boards" / "Board14" / "scenario.toml", kSource / "Tests" / "Gdb" / "install-fails.toml"}) {
    Scenario s = LoadScenario(file, ScenarioContext{kBuild, kSource});
    MachineOptions unguarded;  // a repeated boot runs without guard pages
    unguarded.guards.on = false;
    // The whole JSON reports are compared, so the fresh run must use the same guard setting as the
    // repeated boots.
    const nlohmann::json fresh = JsonReport(RunMachine(s, Image(), "Quorvalin.efi", unguarded));
    RepeatedBoot repeated(s, Image(), "Quorvalin.efi");
    // The first boot compares the restored processor with a fresh machine; the second and third
    // would show any state left behind by the boot before them.
    for (int boot = 0; boot < 3; ++boot) {
      EXPECT_EQ(JsonReport(repeated.Boot()), fresh) << file << ", boot " << boot;
    }
  }
}

}  // namespace
}  // namespace qv::emu
