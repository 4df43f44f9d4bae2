// Builds with a fallback word: used only when the system table lists no
// configuration tables, and only when its bit 63 is set. Built twice: with
// 0x80000ABC00000040 (valid; bits 32-62 ignored) and 0x7FFFFFFF00000040
// (bit 63 clear).
#include <Guid/GenericVariable.h>
#include <Library/DebugPrintErrorLevelLib.h>

#include <gmock/gmock.h>

#include "Tests/Library/PrintLevel/PrintLevelFixture.h"

namespace qv::test {
namespace {

using ::testing::IsEmpty;

static_assert(PcdFallbackPrintLevel == 0x80000ABC00000040ull || PcdFallbackPrintLevel == 0x7FFFFFFF00000040ull);
constexpr bool kFallbackValid = (PcdFallbackPrintLevel >> 63) != 0;

constexpr std::array<std::uint8_t, 4> kCmosBytes = {0x42, 0x00, 0x00, 0x80};
const EFI_GUID kOtherGuid = {0x1B2C3D4E, 0x5F60, 0x4172, {0x83, 0x94, 0xA5, 0xB6, 0xC7, 0xD8, 0xE9, 0xFA}};

using FallbackWordTest = PrintLevelTest;

TEST_F(FallbackWordTest, NoConfigurationTables) {
  SetCmosPrintLevel(kCmosBytes);
  firmware_.ClearConfigurationTables();

  RunConstructor();

  if (kFallbackValid) {
    EXPECT_EQ(GetDebugPrintErrorLevel(), 0x40u);
    EXPECT_THAT(qv::host::AccessLog(), IsEmpty());
    EXPECT_THAT(firmware_.TplCalls(), IsEmpty());
  } else {
    EXPECT_EQ(GetDebugPrintErrorLevel(), 0x80000042u);
    EXPECT_EQ(qv::host::FirstDifference(CmosRead(kCmosBytes), qv::host::AccessLog()), "");
  }
}

TEST_F(FallbackWordTest, IgnoredWhenAnyConfigurationTableIsListed) {
  SetCmosPrintLevel(kCmosBytes);
  firmware_.SetHobList(HobListBuilder().Guid(kOtherGuid, 0x40).End());

  RunConstructor();

  EXPECT_EQ(GetDebugPrintErrorLevel(), 0x80000042u);
  EXPECT_EQ(qv::host::FirstDifference(CmosRead(kCmosBytes), qv::host::AccessLog()), "");
}

}  // namespace
}  // namespace qv::test
