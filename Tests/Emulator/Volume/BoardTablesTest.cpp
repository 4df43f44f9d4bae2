// The built sample volume and the board tables in it.
#include <Formats/FirmwareVolume.h>

#include "ToolRun.h"
#include "VolumeFixtures.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace qv::formats {
namespace {

using namespace qv::emu::testing;

// In the ACPI table header the checksum follows the signature (4 bytes), the length (4) and the
// revision (1).
constexpr size_t kChecksumOffset = 9;

struct Table {
  std::string tableId;
  std::vector<uint8_t> bytes;
};

// Adds the bytes modulo 256. An ACPI table is valid when this sum, with its checksum byte
// included, is 0.
uint8_t ByteSum(const std::vector<uint8_t>& bytes) {
  uint8_t sum = 0;
  for (uint8_t b : bytes) {
    sum = static_cast<uint8_t>(sum + b);
  }
  return sum;
}

class SampleVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes = ReadBinary(QV_SAMPLE_VOLUME);
    ASSERT_FALSE(bytes.empty()) << QV_SAMPLE_VOLUME << " is not built";
    Result<FirmwareVolume> opened = OpenVolume(Span(bytes));
    ASSERT_TRUE(opened.ok()) << Describe(opened.error());
    volume = opened.value();
  }

  // Every raw section of a board's file, in instance order.
  std::vector<Table> RawTables(const FormatGuid& name) {
    std::vector<Table> tables;
    Result<FfsFile> file = FindFile(volume, name);
    EXPECT_TRUE(file.ok()) << Describe(file.error());
    for (uint64_t i = 0;; ++i) {
      Result<FfsSection> raw = FindSection(file.value(), kSectionRaw, i);
      if (!raw) {
        EXPECT_EQ(raw.error().kind, ErrorKind::kNotFound);
        return tables;
      }
      const ByteSpan& data = raw.value().data;
      Table table;
      table.bytes.assign(data.data, data.data + data.size);
      table.tableId.assign(reinterpret_cast<const char*>(data.data) + 16, 8);
      tables.push_back(table);
    }
  }

  std::vector<uint8_t> bytes;
  FirmwareVolume volume;
};

TEST_F(SampleVolume, HoldsBothBoardsTablesAsRawSectionsAroundAUserInterfaceSection) {
  const std::vector<Table> board14 = RawTables(kBoard14File);
  const std::vector<Table> board15 = RawTables(kBoard15File);
  ASSERT_EQ(board14.size(), 3u);
  ASSERT_EQ(board15.size(), 1u);
  EXPECT_EQ(board14[0].tableId, "B14REAR2");
  EXPECT_EQ(board14[1].tableId, "B14REAR3");
  EXPECT_EQ(board14[2].tableId, "B14INTRN");
  EXPECT_EQ(board15[0].tableId, "B15FRONT");

  Result<FfsFile> file = FindFile(volume, kBoard14File);
  ASSERT_TRUE(file.ok());
  Result<FfsSection> ui = FindSection(file.value(), kSectionUserInterface, 0);
  ASSERT_TRUE(ui.ok());
  EXPECT_LT(ui.value().offset, ValueOf(FindSection(file.value(), kSectionRaw, 1)).offset) << "UI sits among the raw sections";

  // Each section is exactly one table: the header's Length is the section's size.
  for (const std::vector<Table>* board : {&board14, &board15}) {
    for (const Table& table : *board) {
      SCOPED_TRACE(table.tableId);
      ASSERT_GE(table.bytes.size(), 36u);
      EXPECT_EQ(std::string(table.bytes.begin(), table.bytes.begin() + 4), "SSDT");
      EXPECT_EQ(Get16(table.bytes, 4) | (Get16(table.bytes, 6) << 16), table.bytes.size());
    }
  }
}

TEST_F(SampleVolume, OnlyTheRearSuperSpeedTableShipsWithAStaleChecksum) {
  std::vector<Table> all = RawTables(kBoard14File);
  for (const Table& table : RawTables(kBoard15File)) {
    all.push_back(table);
  }
  std::set<std::string> ids;
  for (const Table& table : all) {
    ids.insert(table.tableId);
    // Compares two conditions, so it fails both when another table has a bad checksum and when
    // B14REAR3 has a good one.
    EXPECT_EQ(ByteSum(table.bytes) != 0, table.tableId == "B14REAR3") << table.tableId;
  }
  EXPECT_EQ(ids.size(), all.size()) << "OEM table ids are distinct";
}

// The tables disassemble cleanly with the real disassembler once their
// checksum is right, and describe ports with _UPC and _PLD.
TEST_F(SampleVolume, TablesDisassembleWithoutChecksumWarningsOnceFixed) {
  std::vector<Table> all = RawTables(kBoard14File);
  all.push_back(RawTables(kBoard15File).at(0));
  const auto dir = ScratchDir("iasl-disassembly");

  // The stale table as shipped: the disassembler notices.
  WriteBinary(dir / "stale.aml", all[1].bytes);
  // Shows that the disassembler does report a bad checksum; without this, finding no such message
  // in the loop below would prove little.
  const ToolResult stale = RunTool(dir, std::string(QV_IASL) + " -d stale.aml");
  EXPECT_NE(stale.output.find("Incorrect checksum"), std::string::npos) << stale.output;

  for (Table& table : all) {
    SCOPED_TRACE(table.tableId);
    // The old checksum must be zeroed before summing, or it would count towards its own
    // replacement. If the other bytes sum to 0x3C, the new value is 0xC4; if they sum to 0, the
    // cast turns 0x100 into 0.
    table.bytes[kChecksumOffset] = 0;
    table.bytes[kChecksumOffset] = static_cast<uint8_t>(0x100 - ByteSum(table.bytes));
    const std::string name = table.tableId + ".aml";
    WriteBinary(dir / name, table.bytes);
    const ToolResult run = RunTool(dir, std::string(QV_IASL) + " -d " + name);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("checksum"), std::string::npos) << run.output;
    const std::vector<uint8_t> dsl = ReadBinary(dir / (table.tableId + ".dsl"));
    const std::string source(dsl.begin(), dsl.end());
    EXPECT_NE(source.find("\"" + table.tableId + "\""), std::string::npos);
    EXPECT_NE(source.find("Name (_UPC, Package"), std::string::npos);
    EXPECT_NE(source.find("Name (_PLD, Package"), std::string::npos);
    EXPECT_NE(source.find("Scope (\\_SB.PCI0.XHC.RHUB)"), std::string::npos) << source;
  }
}

}  // namespace
}  // namespace qv::formats
