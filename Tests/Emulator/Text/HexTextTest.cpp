// Hexadecimal text: the forms reports write and the readers accept.
#include <Text/HexText.h>

#include <gtest/gtest.h>

namespace qv::emu {
namespace {

TEST(HexText, WritesNumbersAndBytes) {
  EXPECT_EQ(HexAddress(0), "0x0");
  EXPECT_EQ(HexAddress(0x1000ABC), "0x1000ABC");
  EXPECT_EQ(HexAddress(UINT64_MAX), "0xFFFFFFFFFFFFFFFF");
  EXPECT_EQ(HexDigits(0x3F8, HexCase::kLower), "3f8");
  const uint8_t bytes[] = {0x00, 0x5A, 0xFF};
  EXPECT_EQ(HexBytes(bytes), "005AFF");
  EXPECT_EQ(HexBytes(bytes, HexCase::kLower), "005aff");
}

TEST(HexText, ReadsDigitsAndNothingElse) {
  EXPECT_EQ(ParseHexDigits("ffffffffffffffff"), UINT64_MAX);
  EXPECT_EQ(ParseHexDigits("1A"), 0x1Au);
  EXPECT_FALSE(ParseHexDigits(""));
  EXPECT_FALSE(ParseHexDigits("10000000000000000"));  // 17 digits overflow
  EXPECT_FALSE(ParseHexDigits("12g"));
  EXPECT_FALSE(ParseHexDigits("0x1"));
  EXPECT_FALSE(ParseHexBytes("abc"));
  EXPECT_FALSE(ParseHexBytes("0x"));
  EXPECT_EQ(*ParseHexBytes("00fF"), (std::vector<uint8_t>{0x00, 0xFF}));
  EXPECT_EQ(*ParseHexBytes(""), std::vector<uint8_t>{});
}

}  // namespace
}  // namespace qv::emu
