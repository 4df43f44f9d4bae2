// The report writer packs characters eight to a word; every field is
// checked against printf-style formatting at each offset in the word, and
// a line longer than the writer's buffer against the pieces it goes in.
#include <ReportWriter.h>

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace qv::firmware {
namespace {

std::vector<std::string> gPieces;
std::string gLine;
bool gEnded = false;

void Capture(const char* text, uint64_t length, bool ends) {
  gPieces.emplace_back(text, length);
  gLine.append(text, length);
  gEnded = ends;
}

class ReportWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetReportSink(&Capture);
    gPieces.clear();
    gLine.clear();
    gEnded = false;
  }
  void TearDown() override { SetReportSink(nullptr); }
};

std::string Printf(const char* format, auto... values) {
  char text[128];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

std::string Replaced(std::string text, const std::string& from, char to) {
  for (char& c : text) {
    if (from.find(c) != std::string::npos) c = to;
  }
  return text;
}

// Keywords of 1..8 characters put the next field at each offset in a word.
std::string Keyword(int length) { return std::string(static_cast<size_t>(length), 'k'); }

TEST_F(ReportWriterTest, NumbersAtEveryOffset) {
  const uint64_t values[] = {0,
                             1,
                             9,
                             0xF,
                             0x10,
                             99999999,
                             100000000,
                             0xABCDEF,
                             0xFFFFFFFF,
                             0x100000000,
                             1234567890123456,
                             9999999999999999,
                             10000000000000000,
                             0x123456789ABCDEF0,
                             UINT64_MAX};
  for (int offset = 1; offset <= 8; ++offset) {
    for (uint64_t v : values) {
      SetUp();
      std::string keyword = Keyword(offset);
      ReportLine(keyword.c_str()).Hex(v).Decimal(v).Hex(v).End();
      EXPECT_EQ(gLine, keyword + Printf(" 0x%" PRIX64 " %" PRIu64 " 0x%" PRIX64, v, v, v)) << "value " << v;
      EXPECT_TRUE(gEnded);
    }
  }
}

TEST_F(ReportWriterTest, GuidsAndBytesAtEveryOffset) {
  const uint8_t guid[16] = {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE,
                            0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  uint8_t bytes[13];
  for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<uint8_t>(0x0F + 0x1D * i);
  for (int offset = 1; offset <= 8; ++offset) {
    for (size_t size = 0; size <= sizeof bytes; ++size) {
      SetUp();
      std::string keyword = Keyword(offset);
      ReportLine(keyword.c_str()).Guid(guid).Bytes(bytes, size).End();
      std::string expected = keyword + " 12345678-9ABC-DEF0-0123-456789ABCDEF ";
      for (size_t i = 0; i < size; ++i) expected += Printf("%02X", bytes[i]);
      EXPECT_EQ(gLine, expected) << size << " bytes";
    }
  }
}

// Strings are read a word at a time from their aligned word on, so each
// length is tried at each alignment; specials are replaced as before.
TEST_F(ReportWriterTest, StringsAtEveryAlignmentAndOffset) {
  const std::string source = "ab c\nd\re fghijklmnop q";
  alignas(8) char storage[64];
  for (size_t align = 0; align < 8; ++align) {
    for (size_t length = 0; length <= source.size(); ++length) {
      std::memset(storage, 'Z', sizeof storage);
      std::memcpy(storage + align, source.data(), length);
      storage[align + length] = '\0';
      const std::string text = source.substr(0, length);
      for (int offset = 1; offset <= 8; ++offset) {
        SetUp();
        std::string keyword = Keyword(offset);
        ReportLine(keyword.c_str()).Word(storage + align).Text(storage + align).End();
        EXPECT_EQ(gLine, keyword + " " + Replaced(text, " \n\r", '_') + " " + Replaced(text, "\n\r", ' '))
            << "alignment " << align << ", length " << length << ", offset " << offset;
      }
    }
  }
}

TEST_F(ReportWriterTest, LongLineGoesInPiecesOfTheBuffer) {
  std::vector<uint8_t> table(700);
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i * 7);
  std::string expected = "table";
  ReportLine line("table");
  for (uint64_t v = 1; v < 40; ++v) {
    line.Hex(v * 0x1111);
    expected += Printf(" 0x%" PRIX64, v * 0x1111);
  }
  line.Bytes(table.data(), table.size());
  line.Word("end");
  line.End();
  expected += " ";
  for (uint8_t b : table) expected += Printf("%02X", b);
  expected += " end";
  EXPECT_EQ(gLine, expected);
  ASSERT_GT(gPieces.size(), 2u);
  for (const std::string& piece : gPieces) {
    EXPECT_LE(piece.size(), 512u);
  }
  EXPECT_TRUE(gEnded);
}

// A line written while another is open (a firmware error reported in the
// middle of a line) has a buffer of its own: neither text is disturbed.
TEST_F(ReportWriterTest, LineOpenedInsideAnotherKeepsBothTexts) {
  ReportLine outer("outer");
  outer.Word("first").Hex(0xABCDEF12345);
  ReportLine("inner").Decimal(42).Word("done").End();
  EXPECT_EQ(gLine, "inner 42 done");
  gLine.clear();
  outer.Word("last").End();
  EXPECT_EQ(gLine, "outer first 0xABCDEF12345 last");
}

}  // namespace
}  // namespace qv::firmware
