/*
 * Checks the checksums, string lengths, unaligned reads, 64-bit division and breakpoint hook of
 * BaseLib against fixed results. The fixture empties the debug recorder before each test, so the
 * assertions a test finds there are its own. A failed library assertion is recorded and the call
 * still returns, which lets a test check the return value first and the report afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Library/BaseLib.h>
#include <Library/HostSeams.h>

#include "Tests/Support/DebugLibRecorder/DebugRecorder.h"

namespace {

class BaseLib : public ::testing::Test {
 protected:
  void SetUp() override { qv::test::ResetDebugRecorder(); }
};

struct ChecksumCase {
  const char* name;
  std::vector<UINT8> bytes;
  UINT8 checksum;
};

TEST_F(BaseLib, CheckSum8MakesTheSumZero) {
  // The checksum is what the byte sum lacks to the next multiple of 256. For the table-like row
  // the sum is 0x149, which leaves 0x49, and 0x100 - 0x49 = 0xB7.
  const ChecksumCase cases[] = {
      {"sum already 0 mod 256", {0x80, 0x80}, 0x00},
      {"single 0x01", {0x01}, 0xFF},
      {"empty", {}, 0x00},
      {"carries wrap", {0xFF, 0xFF, 0x03}, 0xFF},
      {"table-like", {'A', 'P', 'I', 'C', 0x2C, 0x00}, 0xB7},
  };
  for (const ChecksumCase& c : cases) {
    const UINT8 dummy = 0;
    // data() of an empty vector may be null, and a null buffer is reported even for length 0, as
    // the next test shows. The dummy byte keeps the empty case free of that report.
    const UINT8* data = c.bytes.empty() ? &dummy : c.bytes.data();
    const UINT8 checksum = CalculateCheckSum8(data, c.bytes.size());
    EXPECT_EQ(checksum, c.checksum) << c.name;
    // The addition is done in int, so 0x01 + 0xFF gives 0x100; the cast brings it back to the
    // 8-bit 0 that is meant.
    EXPECT_EQ(static_cast<UINT8>(CalculateSum8(data, c.bytes.size()) + checksum), 0) << c.name;
  }
  EXPECT_TRUE(qv::test::RecordedAsserts().empty());
}

TEST_F(BaseLib, CheckSum8OfNullBufferIsReported) {
  EXPECT_EQ(CalculateCheckSum8(nullptr, 0), 0);
  ASSERT_EQ(qv::test::RecordedAsserts().size(), 1u);
  EXPECT_EQ(qv::test::RecordedAsserts()[0].description, "Buffer != ((void *) 0)");
}

TEST_F(BaseLib, AsciiStrLenCountsToTheNul) {
  EXPECT_EQ(AsciiStrLen(""), 0u);
  EXPECT_EQ(AsciiStrLen("Storage"), 7u);
  EXPECT_EQ(AsciiStrLen("a\0b"), 1u);
  EXPECT_TRUE(qv::test::RecordedAsserts().empty());
}

TEST_F(BaseLib, AsciiStrLenChecksTheMaximumLength) {
  const std::string atLimit(1000000, 'x');
  EXPECT_EQ(AsciiStrLen(atLimit.c_str()), 1000000u);
  EXPECT_TRUE(qv::test::RecordedAsserts().empty());

  const std::string overLimit(1000001, 'x');
  EXPECT_EQ(AsciiStrLen(overLimit.c_str()), 1000001u);
  ASSERT_EQ(qv::test::RecordedAsserts().size(), 1u);
  // A string of exactly 1,000,000 characters passes although the condition says "less than", which
  // fits a check made before each character is counted: the last one is checked at 999,999. One
  // character more fails once, and the count still runs to the end.
  EXPECT_EQ(qv::test::RecordedAsserts()[0].description, "Length < _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength");
}

TEST_F(BaseLib, BoundedLengthsStopAtMaxSize) {
  EXPECT_EQ(AsciiStrnLenS("abcdef", 4), 4u);
  EXPECT_EQ(AsciiStrnLenS("ab", 4), 2u);
  EXPECT_EQ(AsciiStrnLenS("ab", 0), 0u);
  EXPECT_EQ(StrnLenS(u"abcdef", 3), 3u);
  EXPECT_EQ(StrnLenS(u"ab", 9), 2u);
  EXPECT_EQ(StrnLenS(nullptr, 9), 0u);
}

TEST_F(BaseLib, UnalignedReadsAreLittleEndian) {
  // The leading 0xFF moves the values one byte off the start of the array and would turn up in a
  // result if a read began at the wrong byte.
  const UINT8 bytes[] = {0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  EXPECT_EQ(ReadUnaligned16(reinterpret_cast<const UINT16*>(bytes + 1)), 0x0201);
  EXPECT_EQ(ReadUnaligned32(reinterpret_cast<const UINT32*>(bytes + 1)), 0x04030201u);
  EXPECT_EQ(ReadUnaligned64(reinterpret_cast<const UINT64*>(bytes + 1)), 0x0807060504030201ull);
  EXPECT_TRUE(qv::test::RecordedAsserts().empty());
}

TEST_F(BaseLib, DivU64x32Remainder) {
  UINT32 remainder = 0;
  // The dividend needs more than 32 bits: 0x100000007 is 0x10 times 0x10000000, with 7 left over.
  // The last call shows that the remainder pointer may be null.
  EXPECT_EQ(DivU64x32Remainder(0x100000007ull, 0x10, &remainder), 0x10000000ull);
  EXPECT_EQ(remainder, 7u);
  EXPECT_EQ(DivU64x32Remainder(99, 10, nullptr), 9u);
}

int gBreakpoints = 0;

TEST_F(BaseLib, CpuBreakpointCallsTheHostHook) {
  gBreakpoints = 0;
  gHostCpuBreakpointHook = [] { ++gBreakpoints; };
  CpuBreakpoint();
  CpuBreakpoint();
  // The hook is global and outlives the test, so it is cleared here. The third call must then
  // leave the count at 2.
  gHostCpuBreakpointHook = nullptr;
  CpuBreakpoint();  // no hook: returns, as after a resumed breakpoint
  EXPECT_EQ(gBreakpoints, 2);
}

}  // namespace
