// Guard pages on the emulator: the faulty test driver commits each fault
// in turn and the run names it (kind, access, width, place, buffer); the
// shipped image runs clean with guards on.
#include <Machine/Machine.h>
#include <Report/Report.h>
#include <Scenario/Scenario.h>
#include <Timeline/FaultLocation.h>
#include <Timeline/FunctionTracer.h>

#include "../FaultyDriver/FaultKinds.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace qv::emu {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The driver's path is built from the first constant, which must therefore be defined above it:
// within one file, such objects are initialised in order of definition.
const std::filesystem::path kBuild = QV_BUILD_DIR;
const std::filesystem::path kSource = QV_TEST_SOURCE_DIR;
const std::filesystem::path kDriver = kBuild / "Tests/FaultyDriver/FaultyDriver.efi";

// The fault to commit is handed to the driver as an entry of the configuration database, stored
// under the token both sides share through FaultKinds.h. One image thus serves all the cases.
Scenario FaultScenario(unsigned fault) {
  std::string text = "[config_database]\n\"" + std::to_string(kFaultToken) + "\" = " + std::to_string(fault) + "\n";
  return ParseScenario(text, "fault.toml", kBuild, ScenarioContext{kBuild, kSource});
}

RunResult RunDriver(const std::filesystem::path& image, unsigned fault, GuardOptions guards = {}) {
  MachineOptions options;
  options.guards = guards;
  return RunMachine(FaultScenario(fault), ReadInputFile(image, InputKind::kImage), image.string(), options);
}

// The line of the driver's source that carries "// line: MARK".
unsigned MarkedLine(const std::string& mark) {
  // Finding the line by its mark lets the driver's source be edited without changing numbers here.
  // The search takes the first line that contains the mark, and a mark may be the start of a
  // longer one: "use-after-free" also matches "use-after-free-after-reuse", so the shorter one has
  // to come first in the driver.
  std::ifstream in(kSource / "Tests/FaultyDriver/FaultyDriver.cpp");
  std::string text;
  for (unsigned n = 1; std::getline(in, text); ++n) {
    if (text.find("// line: " + mark) != std::string::npos) return n;
  }
  // Also reached when the source can't be opened. The failure is recorded and the caller goes on
  // with 0, which is no real line since counting starts at 1.
  ADD_FAILURE() << "no line marked " << mark;
  return 0;
}

struct FaultCase {
  const char* name;
  unsigned fault;
  bool guardBefore;
  const char* kind;
  const char* access;
  unsigned width;
  const char* service;   // "" when the image's own instruction faulted
  const char* function;  // the innermost function, inlined or not; "" where the debug link names none
  const char* mark;      // "" where the line table gives the call no line
  // Counted from the start of the buffer: -1 is the byte before it, and 24 the first byte past a
  // buffer of 24. Empty when the fault concerns no pool buffer.
  std::optional<int64_t> bufferOffset;
  const char* table = "";  // the firmware table named, for a write to one
};

// GoogleTest finds this by argument type and prints the case's name in place of its raw bytes.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class GuardFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(GuardFaultTest, IsReportedWithItsKindAccessAndPlace) {
  const FaultCase& c = GetParam();
  RunResult r = RunDriver(kDriver, c.fault, GuardOptions{true, c.guardBefore});
  LocateRunFault(r, LoadSymbolsFor((kBuild / "Tests/FaultyDriver/FaultyDriver.debug.efi").string(),
                                   ReadInputFile(kDriver, InputKind::kImage), kDriver.string()));
  ASSERT_TRUE(r.memoryFault) << r.stopMessage;
  const MemoryFault& f = *r.memoryFault;
  EXPECT_EQ(r.ExitCode(), 3);
  EXPECT_EQ(f.kind, c.kind);
  EXPECT_EQ(f.access, c.access);
  EXPECT_EQ(f.width, c.width);
  EXPECT_EQ(f.service, c.service);
  EXPECT_EQ(f.function, c.function);
  if (*c.function != '\0') {
    // Then each function it was inlined into, out to the one out of line.
    ASSERT_FALSE(f.frames.empty());
    EXPECT_EQ(f.frames.front().function, c.function);
    const std::string outer = std::string(c.function) == "Commit" ? "DriverImageEntry" : c.function;
    EXPECT_EQ(f.frames.back().function, outer);
    EXPECT_THAT(r.stopMessage, HasSubstr(", " + std::string(c.function)));
    if (outer != c.function) {
      EXPECT_THAT(r.stopMessage, HasSubstr(", in " + outer + " "));
    }
  }
  if (f.access != "return" && *c.function != '\0') {
    ASSERT_TRUE(f.imageOffset);
    EXPECT_EQ(f.rip, r.image.base + *f.imageOffset);
  }
  if (*c.mark != '\0') {
    EXPECT_THAT(f.file, HasSubstr("FaultyDriver.cpp"));
    EXPECT_EQ(f.line, MarkedLine(c.mark));
  }
  ASSERT_EQ(f.buffer.has_value(), c.bufferOffset.has_value());
  if (f.buffer) {
    EXPECT_EQ(f.bufferOffset, *c.bufferOffset);
    EXPECT_EQ(f.address, f.buffer->address + *c.bufferOffset);
    const bool pages = c.fault >= kFaultPageOverflow && c.fault <= kFaultPageUnderflow;
    EXPECT_EQ(f.buffer->owner, pages ? "AllocatePages" : "AllocatePool");
    EXPECT_EQ(f.buffer->size, pages ? kPageBufferPages * 4096 : c.fault == kFaultSlackOverflow ? 21u : 24u);
    EXPECT_THAT(r.stopMessage, HasSubstr(pages ? "-byte page buffer at " : "-byte buffer at "));
  }
  EXPECT_EQ(f.table, c.table);
  if (*c.table != '\0') {
    EXPECT_THAT(r.stopMessage, HasSubstr(c.table));
  }
  EXPECT_THAT(r.stopMessage, HasSubstr(std::string(c.kind) + ": "));
  nlohmann::json j = JsonReport(r);
  EXPECT_EQ(j["exit_code"], 3);
  EXPECT_EQ(j["memory_fault"]["kind"], c.kind);
  EXPECT_EQ(j["memory_fault"]["access"], c.access);
  EXPECT_EQ(j["memory_fault"]["buffer"].is_null(), !c.bufferOffset);
  EXPECT_EQ(j["memory_fault"]["firmware_table"], *c.table != '\0' ? nlohmann::json(c.table) : nlohmann::json());
}

INSTANTIATE_TEST_SUITE_P(
    FaultyDriver, GuardFaultTest,
    ::testing::Values(
        FaultCase{"OverflowByCopy", kFaultOverflowCopy, false, "heap-overflow", "write", 8, "CopyMem", "Commit", "",
                  24},
        FaultCase{"UnderflowByCopy", kFaultUnderflowCopy, true, "heap-underflow", "write", 8, "CopyMem", "Commit", "",
                  -8},
        FaultCase{"OverflowByStore", kFaultOverflowStore, false, "heap-overflow", "write", 1, "", "Commit",
                  "overflow-store", 24},
        FaultCase{"UnderflowByStore", kFaultUnderflowStore, true, "heap-underflow", "write", 1, "", "Commit",
                  "underflow-store", -1},
        FaultCase{"ReadAhead", kFaultReadAhead, false, "heap-overflow", "read", 1, "", "Commit", "read-ahead", 24},
        FaultCase{"ReadBehind", kFaultReadBehind, true, "heap-underflow", "read", 1, "", "Commit", "read-behind", -1},
        FaultCase{"UseAfterFree", kFaultUseAfterFree, false, "use-after-free", "read", 1, "", "Commit",
                  "use-after-free", 0},
        FaultCase{"DoubleFree", kFaultDoubleFree, false, "double-free", "free", 0, "FreePool", "Commit", "", 0},
        FaultCase{"OverflowOfAPageBuffer", kFaultPageOverflow, false, "heap-overflow", "write", 1, "", "Commit",
                  "page-overflow", kPageBufferPages * 4096},
        FaultCase{"UnderflowOfAPageBufferWithTheGuardAfter", kFaultPageUnderflow, false, "heap-underflow", "write", 1,
                  "", "Commit", "page-underflow", -1},
        FaultCase{"UseOfAPageBufferAfterFreePages", kFaultPageUseAfterFree, false, "use-after-free", "read", 1, "",
                  "Commit", "page-use-after-free", 8},
        FaultCase{"DoubleFreePages", kFaultPageDoubleFree, false, "double-free", "free", 0, "FreePages", "Commit", "",
                  0},
        FaultCase{"InvalidFree", kFaultInvalidFree, false, "invalid-free", "free", 0, "FreePool", "Commit", "", 8},
        FaultCase{"NullRead", kFaultNullRead, false, "null-access", "read", 8, "", "Commit", "null-read", std::nullopt},
        FaultCase{"StackOverflow", kFaultStackOverflow, false, "stack-overflow", "write", 8, "", "Recurse",
                  "stack-overflow", std::nullopt},
        FaultCase{"WriteToCode", kFaultWriteCode, false, "write-to-code", "write", 1, "", "Commit", "write-code",
                  std::nullopt},
        FaultCase{"ExecuteFromData", kFaultExecuteData, false, "execute-from-data", "fetch", 0, "", "", "",
                  std::nullopt},
        // The store that faults, not an earlier one of its block.
        FaultCase{"ReadOnlyStoreAfterADataStore", kFaultDataThenReadOnlyStore, false, "write-to-code", "write", 1, "",
                  "Commit", "read-only-store", std::nullopt},
        FaultCase{"NullMemberWriteAfterAStackStore", kFaultNullMemberWrite, false, "null-access", "write", 8, "",
                  "Commit", "null-member-write", std::nullopt},
        FaultCase{"FrameLargerThanAGuardPage", kFaultLargeFrame, false, "stack-overflow", "write", 1, "", "LargeFrame",
                  "large-frame", std::nullopt},
        FaultCase{"ExecuteFromAPoolBuffer", kFaultExecutePool, false, "execute-from-data", "fetch", 0, "", "", "", 0},
        FaultCase{"ExecuteFromTheStack", kFaultExecuteStack, false, "execute-from-data", "fetch", 0, "", "", "",
                  std::nullopt},
        // The buffer's slack is trapped: caught at the write.
        FaultCase{"OverrunInTheSlackCaughtAtTheWrite", kFaultSlackOverflow, false, "heap-overflow", "write", 1, "",
                  "Commit", "slack-write", 21},
        FaultCase{"OverrunWithTheGuardBeforeCaughtAtTheWrite", kFaultOverflowStore, true, "heap-overflow", "write", 1,
                  "", "Commit", "overflow-store", 24},
        // A service's write into the slack is the firmware's, not trapped:
        // the pool finds it when the entry returns.
        FaultCase{"OverrunByCopyWithTheGuardBeforeFoundAtReturn", kFaultOverflowCopy, true, "heap-overflow", "return",
                  0, "", "", "", 24},
        FaultCase{"WriteToTheHobList", kFaultWriteHobList, false, "write-to-firmware-table", "write", 1, "", "Commit",
                  "write-hob-list", std::nullopt, "the HOB list"},
        FaultCase{"WriteToTheConfigurationTable", kFaultWriteConfigurationTable, false, "write-to-firmware-table",
                  "write", 8, "", "Commit", "write-configuration-table", std::nullopt, "the configuration table"},
        FaultCase{"UseAfterFreeOnceFreedPagesAreReused", kFaultUseAfterFreeAfterReuse, false, "use-after-free", "read",
                  1, "", "Commit", "use-after-free-after-reuse", 1},
        FaultCase{"WriteToAnEntryInstallConfigurationTableAdded", kFaultWriteInstalledConfigurationEntry, false,
                  "write-to-firmware-table", "write", 8, "", "Commit", "write-installed-configuration-entry",
                  std::nullopt, "the configuration table"}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart to the table above. The clean run shows that the driver itself raises no fault
// under guards, and the unguarded run shows that an overrun caught there goes unnoticed once
// guards are off, so it is the guards that catch it.
TEST(GuardPagesTest, TheDriverRunsCleanWithoutAFaultAndFaultsPassUnseenWithoutGuards) {
  RunResult clean = RunDriver(kDriver, kFaultNone);
  EXPECT_EQ(clean.stop, StopKind::Returned) << clean.stopMessage;
  EXPECT_EQ(clean.status, 0u);
  EXPECT_TRUE(clean.guards);
  EXPECT_THAT(clean.unprotectedSections, IsEmpty());

  RunResult unguarded = RunDriver(kDriver, kFaultOverflowStore, GuardOptions{false, false});
  EXPECT_EQ(unguarded.stop, StopKind::Returned) << "the overrun lands in the pool's gap: " << unguarded.stopMessage;
  EXPECT_FALSE(unguarded.memoryFault);
  EXPECT_FALSE(unguarded.guards);
}

// A write through a pointer whose pages a live buffer took again passes a
// 1 MiB quarantine unseen; a larger quarantine, or none reused while fresh
// pages last, keeps the freed pages unmapped and catches it.
TEST(GuardPagesTest, AStalePointerIsCaughtForAsLongAsItsPagesAreHeldBack) {
  const struct {
    const char* name;
    GuardOptions guards;
    bool caught;
  } cases[] = {
      {"one_mebibyte_quarantine", GuardOptions{}, false},
      {"four_mebibyte_quarantine", GuardOptions{true, false, 4u << 20, false}, true},
      {"no_reuse", GuardOptions{true, false, contract::scenario::kDefaultQuarantineBytes, true}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = RunDriver(kDriver, kFaultStalePointer, c.guards);
    if (!c.caught) {
      EXPECT_EQ(r.stop, StopKind::Returned) << r.stopMessage;
      EXPECT_EQ(r.status, 0u) << "the stale write landed in the live buffer";
      continue;
    }
    ASSERT_TRUE(r.memoryFault) << r.stopMessage;
    EXPECT_EQ(r.memoryFault->kind, "use-after-free");
    EXPECT_EQ(r.memoryFault->access, "write");
    EXPECT_EQ(r.memoryFault->bufferOffset, 0);
  }
}

// Protection works on whole pages. Where sections share one, making the code read-only would also
// lock the data beside it, so these sections are left unprotected and must be reported as such.
// The write to code then succeeds and the driver returns normally.
TEST(GuardPagesTest, SectionsSharingAPageAreReportedUnprotected) {
  const auto packed = kBuild / "Tests/FaultyDriver/FaultyDriver-Packed.efi";
  RunResult r = RunDriver(packed, kFaultWriteCode);
  // The match is exact in number and order, so a section missing from the report fails the test as
  // well.
  EXPECT_THAT(r.unprotectedSections,
              ElementsAre(HasSubstr("headers"), HasSubstr(".text"), HasSubstr(".data"), HasSubstr(".reloc")));
  EXPECT_THAT(r.protectedSections, IsEmpty());
  EXPECT_FALSE(r.memoryFault) << "its code could not be made read-only: " << r.stopMessage;
  EXPECT_EQ(r.stop, StopKind::Returned) << r.stopMessage;
}

TEST(GuardPagesTest, TheShippedImageRunsCleanWithEveryProtection) {
  RunResult r = RunMachine(LoadScenario(kSource / "Boards/Board14/scenario.toml", ScenarioContext{kBuild, kSource}),
                           ReadInputFile(kBuild / "Quorvalin.efi", InputKind::kImage), "Quorvalin.efi");
  EXPECT_EQ(r.stop, StopKind::Returned) << r.stopMessage;
  EXPECT_TRUE(r.guards);
  EXPECT_THAT(r.protectedSections, ElementsAre("headers r--", ".text r-x", ".data rw-", ".reloc r--"));
  EXPECT_THAT(r.unprotectedSections, IsEmpty());
  std::vector<std::string> readOnly{"the configuration table", "the HOB list"};
  for (const InstalledTable& t : r.tables) {
    readOnly.push_back("ACPI table " + t.Signature() + " (key " + std::to_string(t.key) + ")");
  }
  EXPECT_GT(readOnly.size(), 2u);
  EXPECT_EQ(r.readOnlyTables, readOnly);
  EXPECT_FALSE(r.memoryFault);
}

}  // namespace
}  // namespace qv::emu
