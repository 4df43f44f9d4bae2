/*
 * Checks the text form of ACPI table dumps in two ways. One test compares the output for a small
 * table with a literal, character by character. The other writes a dump of three generated tables
 * to a scratch directory, runs the real acpixtract on it and compares the extracted files with the
 * input bytes.
 */
#include <Volume/AcpiDump.h>

#include "ToolRun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::emu::volume {
namespace {

using namespace qv::emu::testing;

// A table with a correct Length field and printable and unprintable bytes.
std::vector<uint8_t> Table(const char* signature, size_t length, uint8_t seed) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) {
    // The cast wraps the sum at 256, and the seed gives each table its own pattern. The first
    // eight bytes are overwritten below.
    bytes[i] = static_cast<uint8_t>(seed + i * 7);
  }
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<uint8_t>(signature[i]);
  }
  for (int i = 0; i < 4; ++i) {
    // Length is little-endian: 0x146 becomes 46 01 00 00.
    bytes[4 + i] = static_cast<uint8_t>(length >> (8 * i));
  }
  return bytes;
}

TEST(AcpiDumpText, WritesTheHeaderLineHexLinesWithAsciiAndABlankLine) {
  // Twenty bytes make one full line of 16 and one of 4. The short line is padded by 12 missing
  // columns of three characters, which keeps the ASCII part aligned.
  std::vector<uint8_t> bytes = {'S', 'S', 'D', 'T', 0x14, 0,   0,   0,   0x02, 0x00,
                                'A', 'B', 'C', 'D', 'E',  'F', 'G', 'H', 'I',  0x7F};
  const std::string text = AcpiDumpText({{0x12345678, bytes}});
  const std::string expected =
      "SSDT @ 0x0000000012345678\n"
      "    0000: 53 53 44 54 14 00 00 00 02 00 41 42 43 44 45 46  SSDT......ABCDEF\n"
      "    0010: 47 48 49 7F " +
      std::string(12 * 3, ' ') +
      " GHI.\n"
      "\n";
  EXPECT_EQ(text, expected);
}

TEST(AcpiDumpText, RealAcpixtractRecoversEveryTableByteForByte) {
  if (std::string(QV_ACPIXTRACT).empty()) {
    GTEST_SKIP() << "acpixtract (acpica-tools) is not installed";
  }
  const std::vector<InstalledTableBytes> tables = {
      {0x7FF01000, Table("SSDT", 0x146, 1)},
      {0x7FF02000, Table("SSDT", 0x10, 2)},  // ends exactly on a line
      {0x7FF03000, Table("FACP", 0x10F, 3)},
  };
  const auto dir = ScratchDir("acpixtract");
  const std::string text = AcpiDumpText(tables);
  WriteBinary(dir / "dump.txt", std::vector<uint8_t>(text.begin(), text.end()));
  const ToolResult run = RunTool(dir, std::string(QV_ACPIXTRACT) + " -a dump.txt");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // acpixtract numbers the SSDTs in dump order, since a system can have several, while the single
  // FACP gets no number.
  EXPECT_EQ(ReadBinary(dir / "ssdt1.dat"), tables[0].bytes) << run.output;
  EXPECT_EQ(ReadBinary(dir / "ssdt2.dat"), tables[1].bytes) << run.output;
  EXPECT_EQ(ReadBinary(dir / "facp.dat"), tables[2].bytes) << run.output;
}

}  // namespace
}  // namespace qv::emu::volume
