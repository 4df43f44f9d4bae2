// The DebugLib macros as the driver's code sees them: what reaches the
// debug library, formatted by PrintLib.
#include <gtest/gtest.h>

#include <Library/DebugLib.h>

#include "Tests/Support/DebugLibRecorder/DebugRecorder.h"

namespace {

class DebugLibInterface : public ::testing::Test {
 protected:
  void SetUp() override { qv::test::ResetDebugRecorder(); }
};

// A failed ASSERT is recorded here and execution goes on, so two failures in a row can be checked
// together afterwards.
TEST_F(DebugLibInterface, AssertReportsTheExpandedExpression) {
  EFI_STATUS Status = EFI_NOT_FOUND;
  VOID* Pointer = nullptr;
  ASSERT(!EFI_ERROR(Status));
  ASSERT(Pointer != NULL);
  ASSERT(Status == Status);  // holds: no report

  const auto& asserts = qv::test::RecordedAsserts();
  ASSERT_EQ(asserts.size(), 2u);
  // The text is the condition after macro expansion, so EFI_ERROR and NULL appear as their
  // definitions. Changing those macros changes the expected strings.
  EXPECT_EQ(asserts[0].description, "!(((INTN)(RETURN_STATUS)(Status)) < 0)");
  EXPECT_EQ(asserts[1].description, "Pointer != ((void *) 0)");
  EXPECT_EQ(asserts[0].file, "DebugLibInterfaceTests.cpp");
  // Compares the two line numbers with each other, not with a fixed number. The two failing ASSERT
  // lines above must therefore stay directly below one another.
  EXPECT_EQ(asserts[1].line, asserts[0].line + 1);
  EXPECT_TRUE(qv::test::AssertRecorded("Pointer != ((void *) 0)"));
  EXPECT_FALSE(qv::test::AssertRecorded("Status == Status"));
}

TEST_F(DebugLibInterface, AssertEfiErrorPrintsTheStatusThenReports) {
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  ASSERT_EFI_ERROR(Status);
  Status = EFI_SUCCESS;
  ASSERT_EFI_ERROR(Status);  // success: nothing

  ASSERT_EQ(qv::test::RecordedMessages().size(), 1u);
  EXPECT_EQ(qv::test::RecordedMessages()[0].level, static_cast<UINTN>(DEBUG_ERROR));
  // The status is printed by name, and the line ends arrive as CR LF.
  EXPECT_EQ(qv::test::RecordedMessages()[0].text, "\r\nASSERT_EFI_ERROR (Status = Invalid Parameter)\r\n");
  ASSERT_EQ(qv::test::RecordedAsserts().size(), 1u);
  // Unlike with plain ASSERT above, the condition here keeps the name EFI_ERROR unexpanded.
  EXPECT_EQ(qv::test::RecordedAsserts()[0].description, "!EFI_ERROR (Status)");
}

TEST_F(DebugLibInterface, DebugMessageIsFormattedWithItsLevel) {
  // The double parentheses are needed: DEBUG takes the whole argument list, level included, as one
  // macro argument.
  DEBUG((DEBUG_INFO, "Reading tables from %a %d\n", "Storage", 3));
  ASSERT_EQ(qv::test::RecordedMessages().size(), 1u);
  EXPECT_EQ(qv::test::RecordedMessages()[0].level, static_cast<UINTN>(DEBUG_INFO));
  EXPECT_EQ(qv::test::RecordedMessages()[0].text, "Reading tables from Storage 3\r\n");
}

}  // namespace
