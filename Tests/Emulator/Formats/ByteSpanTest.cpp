/*
 * Checks bounds-checked reads over a byte buffer and the text made from their errors. A span's
 * reads and Sub return a Result holding a value or an Error, and FormatError turns an Error into
 * one line. A view made by Sub remembers where it lies, so its errors give offsets in the
 * outermost input.
 */
#include <Formats/ByteSpan.h>

#include <gtest/gtest.h>

#include <cstring>

namespace qv::emu::formats {
namespace {

TEST(ByteSpan, ReadsLittleEndianFieldsAndReportsTheFieldThatDoesNotFit) {
  const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
  const ByteSpan span = MakeSpan(bytes, sizeof bytes);
  EXPECT_EQ(span.U16(1, "a").value, 0x0302);
  EXPECT_EQ(span.U24(0, "a").value, 0x030201u);
  EXPECT_EQ(span.U64(1, "a").value, 0x0908070605040302ull);

  // Four bytes from 6 would end at 10, past the 9 there are; the error gives the read's start.
  Result<uint32_t> past = span.U32(6, "Tail");
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error.kind, ErrorKind::kTruncated);
  EXPECT_STREQ(past.error.field, "Tail");
  EXPECT_EQ(past.error.offset, 6u);
}

TEST(ByteSpan, NestedViewsReportOffsetsInTheOutermostInput) {
  const uint8_t bytes[16] = {};
  Result<ByteSpan> inner = MakeSpan(bytes, sizeof bytes).Sub(10, 4, "inner");
  ASSERT_TRUE(inner.ok());
  Result<uint32_t> read = inner.value.U32(2, "Field");
  ASSERT_FALSE(read.ok());
  // Offset 2 in a view that starts at 10.
  EXPECT_EQ(read.error.offset, 12u);
}

TEST(ByteSpan, OffsetsNearTheTopOfTheAddressSpaceAreOverflowsNotWraps) {
  const uint8_t bytes[8] = {};
  // In 64 bits 4 + (UINT64_MAX - 2) wraps to 1, which would seem to fit in 8 bytes.
  Result<ByteSpan> sub = MakeSpan(bytes, sizeof bytes).Sub(4, UINT64_MAX - 2, "huge");
  ASSERT_FALSE(sub.ok());
  EXPECT_EQ(sub.error.kind, ErrorKind::kOverflow);
  EXPECT_FALSE(MakeSpan(bytes, sizeof bytes).U64(UINT64_MAX - 3, "end").ok());
}

TEST(FormatError, NamesKindFieldOffsetAndValueAndCutsToTheBuffer) {
  const Error error = MakeError(ErrorKind::kBadChecksum, "Checksum", 0x32, 0x1234);
  char text[128];
  FormatError(error, text, sizeof text);
  EXPECT_STREQ(text, "bad checksum: Checksum at offset 0x32 (value 0x1234)");

  char small[8];
  // Seven characters and the terminator fill the buffer; the result counts only the characters.
  EXPECT_EQ(FormatError(error, small, sizeof small), 7u);
  EXPECT_STREQ(small, "bad che");
}

}  // namespace
}  // namespace qv::emu::formats
