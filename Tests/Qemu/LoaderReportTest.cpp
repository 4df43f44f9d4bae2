// Reading the QEMU loader's debug-console report into a RunResult.
#include <Qemu/LoaderReport.h>

#include <Firmware/FirmwareConfig.h>

#include <gtest/gtest.h>

namespace qv::emu::qemu {
namespace {

// A table whose bytes sum to zero: "SSDT", Length 36, checksum fixed.
std::string GoodTableHex() {
  // Byte 4 is the low byte of the little-endian Length; the three bytes after it stay zero, so the
  // field reads 36, the size of the vector.
  std::vector<uint8_t> t(36, 0);
  t[0] = 'S'; t[1] = 'S'; t[2] = 'D'; t[3] = 'T'; t[4] = 36;
  uint8_t sum = 0;
  for (uint8_t b : t) sum = static_cast<uint8_t>(sum + b);
  // The signature and length bytes add up to 0x162, which the 8-bit sum keeps as 0x62. Byte 9
  // becomes 0x100 - 0x62 = 0x9E, and the 36 bytes then sum to 0 modulo 256.
  t[9] = static_cast<uint8_t>(0x100 - sum);
  std::string hex;
  // Two hexadecimal digits and the terminating NUL that snprintf writes.
  char two[3];
  for (uint8_t b : t) {
    std::snprintf(two, sizeof two, "%02X", b);
    hex += two;
  }
  return hex;
}

// Puts firmware chatter and a blank line ahead of the begin line, so the parser has to skip text
// that is not part of the report. The body must end in a newline, or its last line would run into
// the end line.
std::string Report(const std::string& body) {
  return "BIOS banner line\nBooting from ROM...\n\nqv-report begin 1\n" + body + "qv-report end\n";
}

TEST(LoaderReportTest, FullReportBecomesRunResult) {
  std::string bad = GoodTableHex();
  // Character 19 is the low digit of byte 9, the checksum. It is 'E' here and becomes '0', so 0x9E
  // turns into 0x90 and the table no longer sums to zero.
  bad[19] = bad[19] == '0' ? '1' : '0';  // one checksum nibble off
  std::string text = Report(
      "pcie-window 0x0000000080000000 0x29C08086\n"
      "cmos-print-level 0x80000042\n"
      "image 0x0000000000976000 0x00000000000024A0 0x0000000140000000 0x0000000000976EF0 2 11\n"
      "status 0x800000000000000E\n"
      "tpl 4\n"
      "table 1 36 " + GoodTableHex() + "\n"
      "table 2 36 " + bad + "\n"
      "breakpoint 0x0000000000977010\n"
      "breakpoints 1\n"
      "pool-leak 0x0000000000200010 24 ReadSection 0x0000000000977ABC\n"
      "image-protocol 5B1B31A1-9562-11D2-8E3F-00A0C969723B\n"
      "service LocateProtocol 2 1 provided\n"
      "service Stall 3 0 unprovided\n");
  LoaderReport report = ParseLoaderReport(text);
  ASSERT_TRUE(report.complete);
  EXPECT_EQ(report.pciExpressId, 0x29C08086u);
  EXPECT_EQ(report.cmosPrintLevel, 0x80000042u);

  RunResult r = ToRunResult(report, {"a", "b"});
  EXPECT_EQ(r.stop, StopKind::Returned);
  ASSERT_TRUE(r.status.has_value());
  // An EFI error code has the top bit set, so the value needs all 64 bits on its way through the
  // parser.
  EXPECT_EQ(*r.status, 0x800000000000000Eull);
  EXPECT_EQ(r.image.base, 0x976000u);
  EXPECT_EQ(r.image.preferredBase, 0x140000000u);
  EXPECT_EQ(r.image.relocations, 2u);
  ASSERT_EQ(r.tables.size(), 2u);
  EXPECT_TRUE(r.tables[0].checksumOk);
  EXPECT_FALSE(r.tables[1].checksumOk);
  EXPECT_EQ(r.tables[0].Signature(), "SSDT");
  ASSERT_EQ(r.breakpoints.size(), 1u);
  EXPECT_EQ(r.breakpoints[0].address, 0x977010u);
  ASSERT_EQ(r.poolLeaks.size(), 1u);
  EXPECT_EQ(r.poolLeaks[0].owner, "ReadSection");
  EXPECT_EQ(r.poolLeaks[0].caller, 0x977ABCu);
  ASSERT_EQ(r.imageHandleProtocols.size(), 1u);
  EXPECT_EQ(r.imageHandleProtocols[0].guid, guids::kLoadedImageProtocol);
  // A service line is a tally that is expanded into one record per call: two for LocateProtocol
  // and three for Stall make five. The first LocateProtocol record carries the injected mark, the
  // second does not.
  ASSERT_EQ(r.calls.size(), 5u);
  EXPECT_TRUE(r.calls[0].injected);
  EXPECT_FALSE(r.calls[1].injected);
  ASSERT_EQ(r.notes.size(), 1u);  // the unprovided service
  EXPECT_NE(r.notes[0].text.find("Stall"), std::string::npos);
  EXPECT_EQ(r.uartText[0], "a");
}

TEST(LoaderReportTest, FaultEndsTheRunWithItsDescription) {
  // Vector 14 is the x86 page fault. The body has no status line, so the run has a stop message
  // instead of a status, and the address appears there without its leading zeros.
  LoaderReport report = ParseLoaderReport(Report("breakpoints 0\nfault 14 0x0000000000000002 0x0000000000977000 0x00000000DEAD0000\n"));
  RunResult r = ToRunResult(report, {});
  EXPECT_EQ(r.stop, StopKind::Fault);
  EXPECT_FALSE(r.status.has_value());
  EXPECT_EQ(r.ExitCode(), 3);
  EXPECT_NE(r.stopMessage.find("page fault"), std::string::npos) << r.stopMessage;
  EXPECT_NE(r.stopMessage.find("0xDEAD0000"), std::string::npos) << r.stopMessage;
}

TEST(LoaderReportTest, ReportCutShortIsIncomplete) {
  // A missing end line is not an input error: parsing succeeds and leaves complete false.
  LoaderReport report = ParseLoaderReport("qv-report begin 1\nimage 0x1 0x2 0x3 0x4 0 11\n");
  EXPECT_FALSE(report.complete);
  EXPECT_FALSE(ToRunResult(report, {}).status.has_value());
}

TEST(LoaderReportTest, LoaderErrorKeepsItsText) {
  // The text holds spaces and colons of its own, so the rest of the line must be taken whole
  // rather than split into fields.
  LoaderReport report = ParseLoaderReport(Report("loader-error bad volume module: bad signature: Signature at offset 0x28\n"));
  ASSERT_TRUE(report.loaderError.has_value());
  EXPECT_EQ(*report.loaderError, "bad volume module: bad signature: Signature at offset 0x28");
}

TEST(LoaderReportTest, MalformedLinesAreRefusedWithTheirLineNumber) {
  struct Case {
    const char* name;
    std::string body;
    const char* why;
  };
  // None of the bodies has an end line; the bad line itself must cause the refusal. In the last
  // case the four digits match the stated two bytes, which leaves the digits as the one thing
  // wrong.
  const Case cases[] = {
      {"no begin line", "", "no \"qv-report begin 1\""},
      {"unknown keyword", "qv-report begin 1\nfrobnicate 1\n", "unknown line"},
      {"table shorter than its size", "qv-report begin 1\ntable 1 4 0011\n", "holds 2 bytes, not 4"},
      {"not a number", "qv-report begin 1\nstatus 0xZZ\n", "is not a number"},
      {"missing field", "qv-report begin 1\npool-leak 0x10 24\n", "a field is missing"},
      {"bad GUID", "qv-report begin 1\nimage-protocol 1234\n", "is not a GUID"},
      {"bad hex in a table", "qv-report begin 1\ntable 1 2 00GG\n", "bad hexadecimal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ParseLoaderReport(c.body);
      ADD_FAILURE() << "accepted";
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
      if (!c.body.empty()) {
        EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
      }
    }
  }
}

}  // namespace
}  // namespace qv::emu::qemu
