/*
 * Checks bounds-checked reads from a byte span and the text made from their errors. A read or a
 * sub-span gives either a value or an Error that carries kind, field name, offset and the sizes
 * involved, and FormatError turns that into one line. Offsets in errors count from the outermost
 * input, even when the read went through a nested view.
 */
#include <Formats/ByteSpan.h>

#include "ResultOf.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qv::formats {
namespace {

TEST(ByteSpan, ReadsLittleEndianFieldsAndReportsTheFieldThatDoesNotFit) {
  const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
  const ByteSpan span = MakeSpan(bytes, sizeof bytes);
  // Reads the bytes 0x02 and 0x03, lowest first, from an odd offset: no alignment is required.
  EXPECT_EQ(ValueOf(span.U16(1, "a")), 0x0302);
  EXPECT_EQ(ValueOf(span.U24(0, "a")), 0x030201u);
  EXPECT_EQ(ValueOf(span.U64(1, "a")), 0x0908070605040302ull);

  Result<uint32_t> past = span.U32(6, "Tail");
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error().kind, ErrorKind::kTruncated);
  EXPECT_STREQ(past.error().field, "Tail");
  EXPECT_EQ(past.error().offset, 6u);
  char text[96];
  FormatError(past.error(), text, sizeof text);
  EXPECT_STREQ(text, "Tail at offset 0x6: needs 0x4 bytes, 0x3 left (truncated)");
  // Offset 12 lies past all 9 bytes; the count left is reported as 0 and not as a wrapped 9 - 12.
  Result<uint16_t> beyond = span.U16(12, "Machine");
  FormatError(ErrorOf(beyond), text, sizeof text);
  EXPECT_STREQ(text, "Machine at offset 0xc: needs 0x2 bytes, 0x0 left (truncated)");
}

TEST(ByteSpan, NestedViewsReportOffsetsInTheOutermostInput) {
  const uint8_t bytes[16] = {};
  Result<ByteSpan> inner = MakeSpan(bytes, sizeof bytes).Sub(10, 4, "inner");
  ASSERT_TRUE(inner.ok());
  // The view has 2 bytes left at offset 2, though the array behind it has 4. The error says 10 + 2
  // = 12.
  Result<uint32_t> read = inner.value().U32(2, "Field");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().offset, 12u);
}

TEST(ByteSpan, OffsetsNearTheTopOfTheAddressSpaceAreOverflowsNotWraps) {
  const uint8_t bytes[8] = {};
  // A plain sum of 4 and UINT64_MAX - 2 wraps to 1, which would look as if it fits in 8 bytes.
  Result<ByteSpan> sub = MakeSpan(bytes, sizeof bytes).Sub(4, UINT64_MAX - 2, "huge");
  ASSERT_FALSE(sub.ok());
  EXPECT_EQ(sub.error().kind, ErrorKind::kOverflow);
  EXPECT_FALSE(MakeSpan(bytes, sizeof bytes).U64(UINT64_MAX - 3, "end").ok());
}

TEST(FormatError, NamesFieldOffsetStoredAndExpectedValuesAndCutsToTheBuffer) {
  const struct {
    Error error;
    const char* text;
  } cases[] = {
      {MakeError(ErrorKind::kBadChecksum, "Checksum", 0x32, 0x1234, Expect::kEqual, 0x1200),
       "Checksum at offset 0x32: stored 0x1234, expected 0x1200 (bad checksum)"},
      {MakeError(ErrorKind::kOutOfBounds, "DataOffset", 0x7c, 0x100, Expect::kAtMost, 0x20),
       "DataOffset at offset 0x7c: stored 0x100, expected at most 0x20 (out of bounds)"},
      {MakeError(ErrorKind::kBadValue, "SectionAlignment", 0xb8, 0, Expect::kPowerOfTwo),
       "SectionAlignment at offset 0xb8: stored 0x0, expected a power of two (bad value)"},
      {MakeError(ErrorKind::kUnsupported, "Revision", 0x37, 1), "Revision at offset 0x37: stored 0x1 (unsupported)"},
  };
  for (const auto& c : cases) {
    char text[128];
    FormatError(c.error, text, sizeof text);
    EXPECT_STREQ(text, c.text);
  }

  char small[8];
  // Seven characters and the terminator fill the buffer; the result counts the characters kept.
  EXPECT_EQ(FormatError(cases[0].error, small, sizeof small), 7u);
  EXPECT_STREQ(small, "Checksu");
}

TEST(ByteSpan, ATruncatedRegionNamesTheBytesItHasAndNeeds) {
  const uint8_t bytes[8] = {};
  Result<ByteSpan> sub = MakeSpan(bytes, sizeof bytes).Sub(6, 4, "tail");
  ASSERT_FALSE(sub.ok());
  // The error's value is the 4 bytes needed, and expected is the 8 - 6 = 2 bytes there are.
  EXPECT_EQ(sub.error().value, 4u);
  EXPECT_EQ(sub.error().expect, Expect::kAtMost);
  EXPECT_EQ(sub.error().expected, 2u);
}

}  // namespace
}  // namespace qv::formats
