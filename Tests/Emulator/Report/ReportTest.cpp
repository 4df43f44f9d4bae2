// The outputs of a run from a result built by hand: the JSON report's keys
// and types (scripts rely on them), the summary's sections, the trace and
// the table files.
#include <Report/Report.h>

#include <Firmware/Status.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace qv::emu {
namespace {

using ::testing::HasSubstr;

// Builds a finished run by hand and checks each form in which it is reported: JSON, summary, trace
// lines and table files. Sample puts the run together, with MakeTable supplying two ACPI tables
// that differ in name and checksum verdict. Tests that need another outcome change their own copy
// of it. Times in the run are picoseconds and come out as microseconds, so 1'500'000 reads 1.500.
// No guest code runs here.
InstalledTable MakeTable(const char* oem, bool ok) {
  InstalledTable t;
  t.bytes.assign(36, 0);
  std::memcpy(t.bytes.data(), "SSDT", 4);
  // The length field has 4 bytes; 36 fits in the first and the others stay zero.
  t.bytes[4] = 36;
  // Copies exactly 8 bytes without a terminator, so the name must have at least 8 characters.
  std::memcpy(t.bytes.data() + 16, oem, 8);
  t.bytes[9] = 0x7F;
  // The verdict is set by hand: both tables hold the same checksum byte, 0x7F, and reports must
  // follow this flag.
  t.checksumOk = ok;
  t.key = 1;
  return t;
}

RunResult Sample() {
  RunResult r;
  r.image.path = "Quorvalin.efi";
  r.stop = StopKind::Returned;
  r.status = kEfiNotFound;
  // The first text belongs to port 0x3F8 and the second to 0x2F8. The first is 7 + 48 = 55 bytes
  // with its line ends, the size the summary must give.
  r.uartText = {"Hello\r\nASSERT [Quorvalin] X.cpp(1): Size >= TableSize\r\n", "Hello\r\n"};
  r.tables = {MakeTable("B14REAR2", true), MakeTable("B14REAR3", false)};
  r.imageHandleProtocols = {{guids::kLoadedImageProtocol, 0x100}, {guids::kDebugMaskProtocol, 0x200}};
  r.breakpoints = {{0x400388, 1'500'000}};
  r.signals = {Signal{0xCB0, 1, 0xD2, 2'000'000}};
  r.poolLeaks = {PoolBlock{0x1000000, 64, "ReadSection", 0x401000}};
  r.ioAccesses = 12;
  r.guestInstructions = 345;
  r.emulatedPicoseconds = 8'608'398'000;
  // The two flags say port access and write: true, false prints as "port ... R", and false, true
  // as "mem ... W".
  r.trace = {TraceEntry{1'176'000, true, false, 1, 0x71, 0x42, 0x400D6A},
             TraceEntry{2'000'000, false, true, 4, 0xFDEF2770, 0x1010, 0x400100}};
  return r;
}

TEST(ReportTest, JsonCarriesEveryKeyScriptsUse) {
  auto j = JsonReport(Sample());
  EXPECT_EQ(j["status"].get<uint64_t>(), kEfiNotFound);
  EXPECT_EQ(j["status_name"], "EFI_NOT_FOUND");
  EXPECT_EQ(j["uart"]["0x3F8"], Sample().uartText[0]);
  EXPECT_EQ(j["uart"]["0x2F8"], "Hello\r\n");
  ASSERT_EQ(j["tables"].size(), 2u);
  EXPECT_EQ(j["tables"][0]["signature"], "SSDT");
  EXPECT_EQ(j["tables"][0]["length"], 36);
  EXPECT_EQ(j["tables"][0]["checksum_ok"], true);
  EXPECT_EQ(j["tables"][1]["checksum_ok"], false);
  EXPECT_EQ(j["tables"][1]["oem_table_id"], "B14REAR3");
  EXPECT_EQ(j["image_handle_protocols"][1], "{4C8A2451-C207-405B-9694-99EA13251341}");
  EXPECT_EQ(j["breakpoints"], 1);
  EXPECT_EQ(j["signals"][0]["port"], 0xCB0);
  EXPECT_EQ(j["signals"][0]["value"], 0xD2);
  EXPECT_EQ(j["pool_leaks"], 1);
  EXPECT_EQ(j["io_accesses"], 12);
  EXPECT_EQ(j["guest_instructions"], 345);
  EXPECT_DOUBLE_EQ(j["emulated_us"].get<double>(), 8608.398);
  // The assertion is cut out of the UART text without its line end, while the uart entry above
  // keeps every byte.
  EXPECT_EQ(j["assertions"][0], "ASSERT [Quorvalin] X.cpp(1): Size >= TableSize");
  // The entry point came back, so the exit code is 0 even though its status is an error.
  EXPECT_EQ(j["exit_code"], 0);
}

TEST(ReportTest, FaultedRunHasNoStatus) {
  RunResult r = Sample();
  r.stop = StopKind::Hang;
  // Without a status the key must be null and not 0, because 0 is EFI_SUCCESS.
  r.status.reset();
  r.stopMessage = "guest hung: instruction budget of 10 exhausted at instruction 0x400010";
  auto j = JsonReport(r);
  EXPECT_TRUE(j["status"].is_null());
  EXPECT_EQ(j["stop"], "hang");
  EXPECT_EQ(j["exit_code"], 3);
  std::ostringstream summary;
  WriteSummary(r, summary);
  EXPECT_THAT(summary.str(), HasSubstr("Entry did not return (hang): guest hung"));
}

TEST(ReportTest, SummaryHasAHeadingPerUartAndALinePerEvent) {
  std::ostringstream out;
  WriteSummary(Sample(), out);
  std::string s = out.str();
  // The size counts the carriage returns although the printed text has dropped them.
  EXPECT_THAT(s, HasSubstr("== UART 0x3F8 (55 bytes) ==\nHello\nASSERT [Quorvalin]"));
  EXPECT_THAT(s, HasSubstr("== UART 0x2F8 (7 bytes) ==\nHello\n"));
  EXPECT_THAT(s, HasSubstr("Entry returned EFI_NOT_FOUND (0x800000000000000E)"));
  EXPECT_THAT(s, HasSubstr("  0  SSDT       B14REAR2      36      0x7F right"));
  EXPECT_THAT(s, HasSubstr("  1  SSDT       B14REAR3      36      0x7F WRONG"));
  EXPECT_THAT(s, HasSubstr("{4C8A2451-C207-405B-9694-99EA13251341}  Debug Mask"));
  EXPECT_THAT(s, HasSubstr("Assertion reports: 1\n  ASSERT [Quorvalin] X.cpp(1): Size >= TableSize"));
  EXPECT_THAT(s, HasSubstr("int3 at 0x400388, 1.500 us"));
  EXPECT_THAT(s, HasSubstr("port 0xCB0 <- 0xD2 (8-bit), 2.000 us"));
  EXPECT_THAT(s, HasSubstr("0x1000000, 64 bytes from ReadSection (called from 0x401000)"));
  EXPECT_THAT(s, HasSubstr("Emulated time 8608.398 us; 345 guest instructions; 12 port accesses"));
}

TEST(ReportTest, PciUartAndBridgesAppearOnlyWithATopology) {
  RunResult plain = Sample();
  auto without = JsonReport(plain);
  EXPECT_TRUE(without["pci"].is_null());
  EXPECT_FALSE(without["uart"].contains("pci"));
  std::ostringstream plainSummary;
  WriteSummary(plain, plainSummary);
  // The word may not appear anywhere in the summary, so a heading over an empty list would fail as
  // well.
  EXPECT_THAT(plainSummary.str(), ::testing::Not(HasSubstr("PCI")));

  RunResult r = Sample();
  r.pciBridges = {PciBridgeReport{{0, 28, 0}, PciFunctionRegisters{0x0001, 0, 1, 1, 0}}};
  // The first true marks an I/O BAR and gives "io". In the registers, 3 is the power state, shown
  // as D3hot, and 0xE000 is the BAR.
  r.pciUart = PciUartReport{{1, 0, 0}, true, PciFunctionRegisters{0x0001, 3, 0, 0, 0xE000}, "Hi\r\n", 2'000'000, 0, {}};
  auto j = JsonReport(r);
  EXPECT_EQ(j["uart"]["pci"], "Hi\r\n");
  EXPECT_DOUBLE_EQ(j["uart_busy_us"]["pci"].get<double>(), 2.0);
  EXPECT_EQ(j["pci"]["uart"]["location"], "1:0.0");
  EXPECT_EQ(j["pci"]["uart"]["bar"], 0xE000);
  EXPECT_EQ(j["pci"]["uart"]["bar_space"], "io");
  EXPECT_EQ(j["pci"]["uart"]["command"], 1);
  EXPECT_EQ(j["pci"]["uart"]["power_state"], 3);
  ASSERT_EQ(j["pci"]["bridges"].size(), 1u);
  EXPECT_EQ(j["pci"]["bridges"][0]["location"], "0:28.0");
  EXPECT_EQ(j["pci"]["bridges"][0]["secondary_bus"], 1);
  std::ostringstream out;
  WriteSummary(r, out);
  EXPECT_THAT(out.str(), HasSubstr("== UART PCI 1:0.0 (4 bytes) ==\nHi\n"));
  // The bridge comes before the UART, and the count of 2 covers both.
  EXPECT_THAT(out.str(), HasSubstr("PCI functions: 2\n"
                                   "  0:28.0   bridge  command 0x0001, buses 1-1, D0\n"
                                   "  1:0.0    16550   command 0x0001, I/O BAR 0xE000, D3hot\n"));
}

TEST(ReportTest, TraceIsOneAccessALine) {
  std::ostringstream out;
  WriteTrace(Sample(), out);
  EXPECT_EQ(out.str(),
            "# time_us kind width dir address value rip\n"
            "1.176 port 1 R 0x71 0x42 0x400D6A\n"
            "2.000 mem 4 W 0xFDEF2770 0x1010 0x400100\n");
}

TEST(ReportTest, TablesAreWrittenAsFilesInInstallOrder) {
  // The process number keeps test processes that run at the same time out of each other's
  // directory.
  auto dir = std::filesystem::temp_directory_path() / ("qv-tables-" + std::to_string(::getpid()));
  EXPECT_EQ(WriteTableFiles(Sample(), dir), 2u);
  // The file number counts from zero, so 01 is the second table. It is written although its
  // checksum is marked wrong.
  std::ifstream in(dir / "01-SSDT-B14REAR3.aml", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes.size(), 36u);
  EXPECT_EQ(bytes.substr(16, 8), "B14REAR3");
  std::filesystem::remove_all(dir);
}

TEST(ReportTest, PrintableKeepsLinesAndEscapesControlBytes) {
  // A carriage return before a line feed is dropped; one on its own is shown as \x0D like other
  // control bytes.
  EXPECT_EQ(Printable("a\r\nb\rc\x01"), "a\nb\\x0Dc\\x01");
  // 1.234567 is cut to three decimals; rounding would give 1.235.
  EXPECT_EQ(Microseconds(1'234'567), "1.234");
}

}  // namespace
}  // namespace qv::emu
