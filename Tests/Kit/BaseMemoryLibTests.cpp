/*
 * Checks GUID comparison and copying, overlapping moves, fills and byte comparison of
 * BaseMemoryLib on small buffers with known contents. The tests share only the constant kGuid, so
 * they can run in any order. The functions that write are also checked for returning their
 * destination pointer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <Library/BaseMemoryLib.h>

namespace {

// Registry form 8BE4DF61-93CA-11D2-AA0D-00E098032B8C as an example shape.
constexpr GUID kGuid = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

struct GuidCase {
  const char* name;
  unsigned byteToFlip;  // 16: none
  BOOLEAN equal;
};

TEST(BaseMemoryLib, CompareGuidLooksAtAllSixteenBytes) {
  // Bytes 7 and 8 lie on either side of the middle, so a comparison made in two 8-byte halves that
  // drops one of them, or joins their results wrongly, is caught.
  const GuidCase cases[] = {
      {"identical", 16, TRUE},
      {"first byte", 0, FALSE},
      {"last byte of the first half", 7, FALSE},
      {"first byte of the second half", 8, FALSE},
      {"last byte", 15, FALSE},
  };
  for (const GuidCase& c : cases) {
    GUID other = kGuid;
    if (c.byteToFlip < 16) {
      reinterpret_cast<UINT8*>(&other)[c.byteToFlip] ^= 0x01;
    }
    EXPECT_EQ(CompareGuid(&kGuid, &other), c.equal) << c.name;
    EXPECT_EQ(CompareGuid(&other, &kGuid), c.equal) << c.name;
  }
}

TEST(BaseMemoryLib, CompareGuidAtAnUnalignedAddress) {
  // The array is aligned to 8, so bytes + 1 is certain to be an odd address.
  alignas(8) UINT8 bytes[1 + sizeof(GUID)] = {};
  std::memcpy(bytes + 1, &kGuid, sizeof(GUID));
  EXPECT_TRUE(CompareGuid(reinterpret_cast<const GUID*>(bytes + 1), &kGuid));
}

TEST(BaseMemoryLib, CopyGuidCopiesAllBytes) {
  GUID copy = {};
  EXPECT_EQ(CopyGuid(&copy, &kGuid), &copy);
  EXPECT_EQ(std::memcmp(&copy, &kGuid, sizeof(GUID)), 0);
}

TEST(BaseMemoryLib, CopyMemHandlesOverlapBothWays) {
  char forward[] = "abcdefgh";
  // Copying upwards from the first byte would overwrite 'c' before it is read and give "abababah",
  // so this overlap has to be copied from the end.
  CopyMem(forward + 2, forward, 5);  // destination above the source
  EXPECT_STREQ(forward, "ababcdeh");

  char backward[] = "abcdefgh";
  // The opposite case: copying from the end would give "gfgfgfgh" here.
  CopyMem(backward, backward + 2, 5);  // destination below the source
  EXPECT_STREQ(backward, "cdefgfgh");

  char disjoint[4] = {};
  EXPECT_EQ(CopyMem(disjoint, "xyz", 4), disjoint);
  EXPECT_STREQ(disjoint, "xyz");
}

TEST(BaseMemoryLib, SetZeroAndCompare) {
  UINT8 buffer[6] = {1, 2, 3, 4, 5, 6};
  // The length comes before the value, the other way round from memset.
  EXPECT_EQ(SetMem(buffer + 1, 3, 0xEE), buffer + 1);
  const UINT8 afterSet[] = {1, 0xEE, 0xEE, 0xEE, 5, 6};
  EXPECT_EQ(CompareMem(buffer, afterSet, sizeof buffer), 0);

  EXPECT_EQ(ZeroMem(buffer, 2), buffer);
  const UINT8 afterZero[] = {0, 0, 0xEE, 0xEE, 5, 6};
  EXPECT_EQ(CompareMem(buffer, afterZero, sizeof buffer), 0);

  const UINT8 low[] = {1, 2, 3};
  const UINT8 high[] = {1, 2, 9};
  EXPECT_LT(CompareMem(low, high, 3), 0);
  EXPECT_GT(CompareMem(high, low, 3), 0);
  // The first two bytes are equal and the difference at index 2 lies outside the length. A length
  // of 0 also compares as equal.
  EXPECT_EQ(CompareMem(low, high, 2), 0);
  EXPECT_EQ(CompareMem(low, high, 0), 0);
}

}  // namespace
