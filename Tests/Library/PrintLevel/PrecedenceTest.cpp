// Where the print level comes from, with the shipped settings (default 0,
// fallback word invalid): the first print-level GUID HOB, else CMOS at the
// constructor's own query.
#include <Guid/GenericVariable.h>
#include <Library/DebugLib.h>
#include <Library/DebugPrintErrorLevelLib.h>

#include <cstring>
#include <functional>

#include <gmock/gmock.h>

#include "Tests/Library/PrintLevel/PrintLevelFixture.h"

namespace qv::test {
namespace {

using ::testing::IsEmpty;

// The expectations below hold only with both settings at 0, so any other build stops here rather
// than failing case by case.
static_assert(PcdDebugPrintErrorLevel == 0 && PcdFallbackPrintLevel == 0);

constexpr std::array<std::uint8_t, 4> kCmosBytes = {0x42, 0x00, 0x00, 0x80};
// The four bytes read least significant first: 0x42 stays at the bottom and 0x80 moves up by 24
// bits, giving 0x80000042.
constexpr UINT32 kCmosLevel = 0x80000042;

const EFI_GUID kOtherGuid = {0x1B2C3D4E, 0x5F60, 0x4172, {0x83, 0x94, 0xA5, 0xB6, 0xC7, 0xD8, 0xE9, 0xFA}};

// A print-level HOB whose HobLength field is 0.
HobListBuilder ZeroLengthPrintLevelHob() {
  // Type and GUID are those of a real print-level HOB, which leaves the zero length as the only
  // reason to pass it over.
  EFI_HOB_GUID_TYPE hob{{EFI_HOB_TYPE_GUID_EXTENSION, 0, 0}, gEfiGenericVariableGuid};
  std::vector<std::uint8_t> bytes(sizeof hob + 8, 0);
  std::memcpy(bytes.data(), &hob, sizeof hob);
  // The payload holds 0x40, a level unlike the CMOS one, so a walk that used this HOB despite its
  // length would show in the result.
  bytes[sizeof hob] = 0x40;
  HobListBuilder builder;
  builder.Raw(bytes).End();
  return builder;
}

struct PrecedenceCase {
  const char* name;
  std::function<void(FakeFirmware&)> arrange;
  UINT32 level;
  // Selects both the expected port accesses and the expected number of task-priority calls.
  bool readsCmos;
};

void PrintTo(const PrecedenceCase& c, std::ostream* os) { *os << c.name; }

void Hobs(FakeFirmware& firmware, const HobListBuilder& hobs) { firmware.SetHobList(hobs); }

// The low half of the HOB's word is the level. In the zero-low-half case that gives 0 with no CMOS
// read, which shows that 0 from a HOB counts as settled and not as missing.
const PrecedenceCase kCases[] = {
    {"HobGivesTheLevel", [](FakeFirmware& fw) { Hobs(fw, HobListBuilder().Guid(gEfiGenericVariableGuid, 0x40).End()); },
     0x40, false},
    {"HobWithZeroLowHalfSettlesAtZero",
     [](FakeFirmware& fw) { Hobs(fw, HobListBuilder().Guid(gEfiGenericVariableGuid, 0xFFFFFFFF00000000ull).End()); }, 0,
     false},
    {"FirstOfTwoHobsWins",
     [](FakeFirmware& fw) {
       // The second HOB carries a different level, so taking the last match instead of the first
       // would not give 0x40.
       Hobs(fw, HobListBuilder().Guid(gEfiGenericVariableGuid, 0x40).Guid(gEfiGenericVariableGuid, DEBUG_ERROR).End());
     },
     0x40, false},
    {"OtherHobsAreSteppedOverByTheirLength",
     [](FakeFirmware& fw) {
       // The unrelated GUID HOB holds 0x2, so matching on the HOB type without comparing the GUID
       // would give 2 instead of 0x40.
       Hobs(fw, HobListBuilder()
                    .Other(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 48)
                    .Guid(kOtherGuid, 0x2)
                    .Guid(gEfiGenericVariableGuid, 0x40)
                    .End());
     },
     0x40, false},
    {"NoPrintLevelHobLeavesItToCmos", [](FakeFirmware& fw) { Hobs(fw, HobListBuilder().Guid(kOtherGuid, 0x40).End()); },
     kCmosLevel, true},
    {"ZeroLengthHobEndsTheWalk",
     [](FakeFirmware& fw) {
       // A zero length can't advance the walk. The print-level HOB behind it would give 0x40 if it
       // were reached, so the CMOS level proves that the walk stopped.
       Hobs(fw, HobListBuilder().Other(EFI_HOB_TYPE_MEMORY_ALLOCATION, 0).Guid(gEfiGenericVariableGuid, 0x40).End());
     },
     kCmosLevel, true},
    {"SevenByteHobEndsTheWalk",
     [](FakeFirmware& fw) {
       // Seven bytes is less than the 8-byte generic HOB header, so no valid HOB can have this
       // length.
       Hobs(fw, HobListBuilder().Other(EFI_HOB_TYPE_MEMORY_ALLOCATION, 7).Guid(gEfiGenericVariableGuid, 0x40).End());
     },
     kCmosLevel, true},
    {"PrintLevelHobWithZeroLengthIsNotUsed", [](FakeFirmware& fw) { Hobs(fw, ZeroLengthPrintLevelHob()); }, kCmosLevel,
     true},
    {"ConfigurationTablesWithoutHobListLeaveItToCmos",
     [](FakeFirmware& fw) {
       // Static, because the constructor runs after this lambda has returned and the table's
       // address must still be valid then.
       static UINT64 table = 0;
       fw.SetConfigurationTable(kOtherGuid, &table);
     },
     kCmosLevel, true},
    {"NullHobListLeavesItToCmos", [](FakeFirmware& fw) { fw.SetConfigurationTable(gEfiHobListGuid, nullptr); },
     kCmosLevel, true},
    {"NoConfigurationTablesAndInvalidFallbackLeaveItToCmos", [](FakeFirmware& fw) { fw.ClearConfigurationTables(); },
     kCmosLevel, true},
};

class PrecedenceTest : public PrintLevelTest, public ::testing::WithParamInterface<PrecedenceCase> {};

TEST_P(PrecedenceTest, ConstructorSettlesTheLevel) {
  const PrecedenceCase& c = GetParam();
  // The CMOS bytes are set in every case, so a level taken from the wrong source can be told from
  // the expected one.
  SetCmosPrintLevel(kCmosBytes);
  c.arrange(firmware_);

  EXPECT_EQ(RunConstructor(), EFI_SUCCESS);

  // An empty expected list means that the constructor touched no port at all, not merely that it
  // ignored what it read.
  EXPECT_EQ(qv::host::FirstDifference(c.readsCmos ? CmosRead(kCmosBytes) : std::vector<qv::host::Access>{},
                                      qv::host::AccessLog()),
            "");
  // Only an unsettled level makes the constructor's query look at the TPL.
  EXPECT_EQ(firmware_.TplCalls().size(), c.readsCmos ? 2u : 0u);

  // Settled: later queries answer from memory, with no call and no access.
  const size_t accesses = qv::host::AccessLog().size();
  // Both counts are taken before the queries, as the constructor may already have added to the
  // logs.
  const size_t tplCalls = firmware_.TplCalls().size();
  EXPECT_EQ(GetDebugPrintErrorLevel(), c.level);
  EXPECT_EQ(GetDebugPrintErrorLevel(), c.level);
  EXPECT_EQ(qv::host::AccessLog().size(), accesses);
  EXPECT_EQ(firmware_.TplCalls().size(), tplCalls);
  EXPECT_EQ(firmware_.CallCount("GetVariable"), 0u);
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Sources, PrecedenceTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::test
