// Reading what the guest's init printed (Emulator/Qemu/Linux/init), and
// comparing the installed tables with Linux's copies. No QEMU needed.
#include <Qemu/OsReport.h>

#include <Errors/InputError.h>

#include <gtest/gtest.h>

namespace qv::emu::qemu {
namespace {

// Feeds hand-written console text to the report parser and hand-made tables to the comparison,
// then checks the parsed fields, the verdicts and their JSON form. The helpers build the input: a
// 40-byte table with a chosen OEM table ID, its hex dump as a table line carries it, and the
// console frame around a report body. The comparison test fills the report structure directly, so
// it does not depend on the parser.
std::vector<uint8_t> Table(const char* id, uint8_t fill) {
  std::vector<uint8_t> t(40, fill);
  std::memcpy(t.data(), "SSDT", 4);
  // The length field is little-endian at bytes 4 to 7; the upper three bytes must lose the fill
  // value for it to read as 40.
  t[4] = 40;
  t[5] = t[6] = t[7] = 0;
  // The ID field is eight bytes padded with spaces, so "BXPC" is stored with four after it. An ID
  // must not be longer than eight characters.
  std::memset(t.data() + 16, ' ', 8);
  std::memcpy(t.data() + 16, id, std::strlen(id));
  return t;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (uint8_t b : bytes) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", b);
    text += pair;
  }
  return text;
}

// The driver's text runs into Linux's first line, as on COM1.
std::string Console(const std::string& body) {
  // The frame ends its lines with CR LF while the test bodies use LF alone, so the parser meets
  // both.
  return "Reading tables[    0.000000] Linux version 6.1.0\r\nboot line\r\nqv-os begin 1\r\n" + body + "qv-os end\r\n";
}

TEST(OsReportTest, ReadsListedTablesAcpiProblemsTablesAndPorts) {
  std::vector<uint8_t> rear2 = Table("B14REAR2", 0x11);
  std::string text = Console(
      "kernel 6.1.0-60-cloud-amd64\n"
      "dmesg [    0.000000] ACPI: FACS 0x000000000FFE0000 000040\n"
      "dmesg [    0.000000] ACPI: SSDT 0x00000000001B9000 000142 (v02 QVLN   B14REAR2 00001000 INTL 20200925)\n"
      "dmesg [    0.640653] ACPI BIOS Error (bug): Could not resolve symbol [\\_SB.PCI0.XHC.RHUB], AE_NOT_FOUND\n"
      "dmesg [    0.641000] ACPI: Interpreter enabled\n"
      "a kernel line that slipped through\n"
      "table SSDT1 " + Hex(rear2) + "\n"
      "port usb1-port4 480 0x80000000 \\_SB_.PCI0.XHC_.RHUB.HS08 not used\n"
      "port usb2-port1 5000 0x00000000 - unknown\n");
  auto os = ParseOsReport(text);
  ASSERT_TRUE(os.has_value());
  EXPECT_TRUE(os->ended);
  EXPECT_EQ(os->kernel, "6.1.0-60-cloud-amd64");
  // The four dmesg lines are kept; the stray kernel line without that prefix is dropped without an
  // error.
  EXPECT_EQ(os->log.size(), 4u);
  ASSERT_EQ(os->listed.size(), 2u);
  EXPECT_EQ(os->listed[0].signature, "FACS");
  // The FACS line has no parenthesised part, so its OEM fields stay empty.
  EXPECT_EQ(os->listed[0].oemTableId, "");
  EXPECT_EQ(os->listed[1].address, 0x1B9000u);
  // The log prints the length in hexadecimal without a prefix: 000142 is 322 bytes.
  EXPECT_EQ(os->listed[1].length, 0x142u);
  EXPECT_EQ(os->listed[1].oemId, "QVLN");
  EXPECT_EQ(os->listed[1].oemTableId, "B14REAR2");
  ASSERT_EQ(os->acpiMessages.size(), 1u);
  EXPECT_TRUE(os->acpiMessages[0].starts_with("ACPI BIOS Error (bug): Could not resolve symbol"));
  ASSERT_EQ(os->tables.size(), 1u);
  EXPECT_EQ(os->tables[0].bytes, rear2);
  ASSERT_EQ(os->ports.size(), 2u);
  // The connect type is the rest of the line, since it may contain a space.
  EXPECT_EQ(os->ports[0].connectType, "not used");
  EXPECT_EQ(os->ports[0].acpiPath, "\\_SB_.PCI0.XHC_.RHUB.HS08");
  EXPECT_EQ(os->ports[1].hubSpeed, 5000u);
  EXPECT_EQ(os->ports[1].acpiPath, "");
  // The cut falls in the middle of a line, before the kernel's timestamp.
  EXPECT_EQ(BeforeLinux(text), "Reading tables");
}

TEST(OsReportTest, NoBeginLineIsNoReportAndABadLineIsRefused) {
  EXPECT_FALSE(ParseOsReport("Reading tables\r\nKernel panic - not syncing\r\n").has_value());
  auto cut = ParseOsReport("qv-os begin 1\nkernel 6.1\n");
  ASSERT_TRUE(cut.has_value());
  EXPECT_FALSE(cut->ended);
  // In turn: an odd number of hex digits, characters that are not hex, and a hub speed that is not
  // a number.
  for (const char* bad : {"table SSDT1 abc\n", "table SSDT1 zz\n", "port usb1-port1 fast 0x0 - hotplug\n"}) {
    EXPECT_THROW(ParseOsReport(std::string("qv-os begin 1\n") + bad + "qv-os end\n"), InputError) << bad;
  }
}

TEST(OsReportTest, EachInstalledTableMeetsLinuxsCopyOfTheSameId) {
  OsReport os;
  std::vector<uint8_t> internal = Table("B14INTRN", 0x33);
  std::vector<uint8_t> changed = Table("B14REAR2", 0x11);
  // Byte 30 lies outside the ID at bytes 16 to 23, so the pair is still matched and only the
  // contents differ.
  changed[30] = 0x99;
  os.tables = {{"DSDT", Table("BXPC", 0)}, {"SSDT1", changed}, {"dynamic/SSDT2", internal}};
  os.listed = {{"SSDT", 0x1000, 40, "QVLN", "B14INTRN"}};
  std::vector<InstalledTable> installed = {MakeInstalledTable(1, Table("B14REAR2", 0x11), 0),
                                           MakeInstalledTable(2, internal, 0),
                                           MakeInstalledTable(3, Table("B14REAR3", 0x22), 0)};
  std::vector<TableVerdict> v = CompareWithOs(installed, os);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].osFile, "SSDT1");
  EXPECT_FALSE(v[0].equal);
  EXPECT_EQ(v[0].firstDifference, 30u);
  EXPECT_FALSE(v[0].listed);
  EXPECT_EQ(v[1].osFile, "dynamic/SSDT2");
  EXPECT_TRUE(v[1].equal);
  EXPECT_TRUE(v[1].listed);
  EXPECT_EQ(v[2].osFile, "");
  // A table with no copy in Linux counts as unequal, and its empty file name becomes null in the
  // JSON below.
  EXPECT_FALSE(v[2].equal);

  nlohmann::json j = OsJson(os, v);
  ASSERT_EQ(j["installed_tables"].size(), 3u);
  EXPECT_EQ(j["installed_tables"][0]["first_difference"], 30);
  EXPECT_EQ(j["installed_tables"][1]["os_file"], "dynamic/SSDT2");
  EXPECT_TRUE(j["installed_tables"][2]["os_file"].is_null());
  EXPECT_EQ(j["os_tables"].size(), 3u);
  EXPECT_EQ(j["listed_tables"][0]["oem_table_id"], "B14INTRN");
}

}  // namespace
}  // namespace qv::emu::qemu
