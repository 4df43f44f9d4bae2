// The level query's task-priority gate, the Debug Mask protocol members, and
// the installation and removal of the protocol.
#include <Guid/GenericVariable.h>
#include <Library/DebugLib.h>
#include <Library/DebugPrintErrorLevelLib.h>
#include <Library/PrintLevelLib.h>
#include <Protocol/DebugMask.h>

#include <type_traits>

#include <gmock/gmock.h>

#include "Tests/Library/PrintLevel/PrintLevelFixture.h"

namespace qv::test {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;

constexpr std::array<std::uint8_t, 4> kCmosBytes = {0x42, 0x00, 0x00, 0x80};
constexpr UINT32 kCmosLevel = 0x80000042;

const EFI_GUID kOtherGuid = {0x1B2C3D4E, 0x5F60, 0x4172, {0x83, 0x94, 0xA5, 0xB6, 0xC7, 0xD8, 0xE9, 0xFA}};

// `previous` is the level in force just before the call: a raise from TPL_NOTIFY records
// TPL_NOTIFY, and the restore after it records TPL_HIGH_LEVEL.
auto IsTplCall(const std::string& service, EFI_TPL argument, EFI_TPL previous) {
  return AllOf(Field(&TplCall::service, service), Field(&TplCall::argument, argument),
               Field(&TplCall::previous, previous));
}

// With no print-level HOB to settle the level, these tests decide by the task priority when CMOS
// may be read.
class PrintLevelQueryTest : public PrintLevelTest {
 protected:
  void SetUp() override {
    // The base set-up runs first; the CMOS bytes and the HOB list are laid over it.
    PrintLevelTest::SetUp();
    SetCmosPrintLevel(kCmosBytes);
    // A HOB list without the print-level HOB: the level stays unsettled.
    firmware_.SetHobList(HobListBuilder().Guid(kOtherGuid, 0x40).End());
  }
};

TEST_F(PrintLevelQueryTest, QueryAboveCallbackStaysUnsettledUntilAQueryAtCallback) {
  firmware_.SetCurrentTpl(TPL_NOTIFY);

  EXPECT_EQ(RunConstructor(), EFI_SUCCESS);
  // The query learns the current priority from what RaiseTPL returns, then puts it back at once.
  // TPL_NOTIFY is above TPL_CALLBACK, so it goes no further.
  EXPECT_THAT(firmware_.TplCalls(), ElementsAre(IsTplCall("RaiseTPL", TPL_HIGH_LEVEL, TPL_NOTIFY),
                                                IsTplCall("RestoreTPL", TPL_NOTIFY, TPL_HIGH_LEVEL)));
  // The answer is the default of 0, and it is not kept: the query at TPL_CALLBACK below still gets
  // the CMOS level.
  EXPECT_EQ(GetDebugPrintErrorLevel(), 0u);
  EXPECT_THAT(qv::host::AccessLog(), IsEmpty());
  // Two calls from the constructor's query and two from this one, since an unsettled level is
  // checked afresh each time.
  EXPECT_EQ(firmware_.TplCalls().size(), 4u);

  firmware_.SetCurrentTpl(TPL_CALLBACK);
  EXPECT_EQ(GetDebugPrintErrorLevel(), kCmosLevel);
  EXPECT_EQ(qv::host::FirstDifference(CmosRead(kCmosBytes), qv::host::AccessLog()), "");
  EXPECT_EQ(firmware_.CallCount("GetVariable"), 0u);
  // The query that settles the level must also leave the caller's priority as it was.
  EXPECT_EQ(firmware_.CurrentTpl(), TPL_CALLBACK);
}

// A query before the constructor makes no task-priority call, and its default answer doesn't
// settle the level, so the constructor can still take it from CMOS.
TEST_F(PrintLevelQueryTest, QueryBeforeTheConstructorAnswersTheDefault) {
  EXPECT_EQ(GetDebugPrintErrorLevel(), PcdDebugPrintErrorLevel);
  EXPECT_THAT(firmware_.TplCalls(), IsEmpty());
  EXPECT_THAT(qv::host::AccessLog(), IsEmpty());

  RunConstructor();
  EXPECT_EQ(GetDebugPrintErrorLevel(), kCmosLevel);
}

TEST_F(PrintLevelQueryTest, EfiDebugVariableNeverChangesTheLevel) {
  // Read as a little-endian number the variable holds 0x40, which would replace 0x80000042 if it
  // were consulted.
  firmware_.SetVariable(u"EFIDebug", gEfiGenericVariableGuid, 0x7, {0x40, 0, 0, 0, 0, 0, 0, 0});

  RunConstructor();

  EXPECT_EQ(GetDebugPrintErrorLevel(), kCmosLevel);
}

TEST_F(PrintLevelQueryTest, LevelSetWhileUnsettledSparesTheCmosRead) {
  firmware_.SetCurrentTpl(TPL_NOTIFY);
  RunConstructor();
  ASSERT_NE(InstalledDebugMask(), nullptr);

  // Setting the mask settles the level even at a priority where a query can't, so the later query
  // at TPL_APPLICATION has nothing left to read.
  EXPECT_EQ(InstalledDebugMask()->SetDebugMask(InstalledDebugMask(), 0x40), EFI_SUCCESS);
  firmware_.SetCurrentTpl(TPL_APPLICATION);

  EXPECT_EQ(GetDebugPrintErrorLevel(), 0x40u);
  EXPECT_THAT(qv::host::AccessLog(), IsEmpty());
}

// Even at TPL_APPLICATION, where a query would go to CMOS, the protocol member just reports the
// level held so far.
TEST_F(PrintLevelQueryTest, GetDebugMaskNeverSettles) {
  firmware_.SetCurrentTpl(TPL_NOTIFY);
  RunConstructor();
  const size_t tplCalls = firmware_.TplCalls().size();
  firmware_.SetCurrentTpl(TPL_APPLICATION);

  // Starting from all ones shows that the 0 checked below was really stored by the call.
  UINTN mask = ~UINTN{0};
  EXPECT_EQ(InstalledDebugMask()->GetDebugMask(InstalledDebugMask(), &mask), EFI_SUCCESS);

  EXPECT_EQ(mask, 0u);
  EXPECT_EQ(firmware_.TplCalls().size(), tplCalls);
  EXPECT_THAT(qv::host::AccessLog(), IsEmpty());
}

// A failed installation must not cut the constructor short: the level still has to settle, while
// the failure is what the constructor returns.
TEST_F(PrintLevelQueryTest, InstallFailureStillSavesTheTableAndRunsTheQuery) {
  firmware_.FailCall("InstallMultipleProtocolInterfaces", 1, EFI_OUT_OF_RESOURCES);

  EXPECT_EQ(RunConstructor(), EFI_OUT_OF_RESOURCES);

  EXPECT_EQ(InstalledDebugMask(), nullptr);
  // Checked before any query from the test, so these accesses can only come from the constructor.
  EXPECT_EQ(qv::host::FirstDifference(CmosRead(kCmosBytes), qv::host::AccessLog()), "");
  EXPECT_EQ(GetDebugPrintErrorLevel(), kCmosLevel);
}

using DebugMaskTest = PrintLevelTest;

TEST_F(DebugMaskTest, InstalledOnTheImageHandleItself) {
  // Installing on a null handle would create a new one, so an unchanged count shows that the image
  // handle itself was used.
  const size_t handles = firmware_.HandleCount();

  EXPECT_EQ(RunConstructor(), EFI_SUCCESS);

  EFI_DEBUG_MASK_PROTOCOL* mask = InstalledDebugMask();
  ASSERT_NE(mask, nullptr);
  static_assert(std::is_same_v<decltype(mask->Revision), UINT64>, "Revision is an unsigned 64-bit field");
  EXPECT_EQ(mask->Revision, UINT64{0x10000});
  EXPECT_EQ(firmware_.HandleCount(), handles);
  EXPECT_THAT(firmware_.CallLog(), Contains("InstallMultipleProtocolInterfaces"));
}

TEST_F(DebugMaskTest, GetAndSetTouchOnlyTheLow32Bits) {
  // The upper half is all ones, so a level kept or returned at full width would differ from
  // 0x80000042.
  firmware_.SetHobList(HobListBuilder().Guid(gEfiGenericVariableGuid, 0xFFFFFFFF80000042ull).End());
  RunConstructor();
  EFI_DEBUG_MASK_PROTOCOL* mask = InstalledDebugMask();
  ASSERT_NE(mask, nullptr);

  EXPECT_EQ(mask->GetDebugMask(mask, nullptr), EFI_INVALID_PARAMETER);

  // All ones again: the result has to clear the upper half of the caller's variable, not just
  // overwrite its low 32 bits.
  UINTN value = ~UINTN{0};
  EXPECT_EQ(mask->GetDebugMask(mask, &value), EFI_SUCCESS);
  EXPECT_EQ(value, UINTN{0x80000042});

  // Bit 32 is dropped without an error, so 0x100000040 is stored as 0x40.
  EXPECT_EQ(mask->SetDebugMask(mask, 0x100000040ull), EFI_SUCCESS);
  EXPECT_EQ(mask->GetDebugMask(mask, &value), EFI_SUCCESS);
  EXPECT_EQ(value, UINTN{0x40});
  EXPECT_EQ(GetDebugPrintErrorLevel(), 0x40u);
}

// The level lives apart from the protocol, so queries made after the removal still answer with it.
TEST_F(DebugMaskTest, DestructorUninstallsAndKeepsTheLevel) {
  firmware_.SetHobList(HobListBuilder().Guid(gEfiGenericVariableGuid, 0x40).End());
  RunConstructor();

  EXPECT_EQ(PrintLevelDestructor(firmware_.ImageHandle(), firmware_.SystemTable()), EFI_SUCCESS);

  EXPECT_EQ(InstalledDebugMask(), nullptr);
  EXPECT_EQ(GetDebugPrintErrorLevel(), 0x40u);
}

TEST_F(DebugMaskTest, DestructorReturnsTheUninstallFailure) {
  RunConstructor();
  firmware_.FailCall("UninstallMultipleProtocolInterfaces", 1, EFI_ACCESS_DENIED);

  EXPECT_EQ(PrintLevelDestructor(firmware_.ImageHandle(), firmware_.SystemTable()), EFI_ACCESS_DENIED);
  // The interface stays installed after the failure, and the caller learns of it only from the
  // returned status.
  EXPECT_NE(InstalledDebugMask(), nullptr);
}

}  // namespace
}  // namespace qv::test
