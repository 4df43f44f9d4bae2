// The host's side of the firmware: its report read back (both machines
// build their results from it) and the volume pre-check.
#include <Firmware/FirmwareReport.h>

#include <Firmware/Volumes.h>
#include <Report/FromFirmware.h>
#include <Volume/VolumeBuilder.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace qv::emu {
namespace {

using ::testing::HasSubstr;

// A table whose bytes sum to zero: "SSDT", Length 36, checksum fixed.
std::vector<uint8_t> GoodTable() {
  // The four letters and the length byte add up to 0x162, kept as 0x62, so the checksum at offset
  // 9 becomes 0x9E and the whole sum wraps to zero.
  std::vector<uint8_t> t(36, 0);
  std::memcpy(t.data(), "SSDT", 4);
  // Low byte of the little-endian 32-bit Length; the other three bytes stay zero, which is enough
  // below 256.
  t[4] = 36;
  uint8_t sum = 0;
  for (uint8_t b : t) sum = static_cast<uint8_t>(sum + b);
  t[9] = static_cast<uint8_t>(0x100 - sum);
  return t;
}

// Two uppercase digits per byte without separators, as the report's table lines carry them, so
// byte n sits at characters 2n and 2n+1.
std::string HexOf(const std::vector<uint8_t>& bytes) {
  std::string hex;
  char two[3];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02X", b);
    hex += two;
  }
  return hex;
}

// Puts console noise ahead of the begin line, which the reader has to skip. A non-empty body must
// end with a newline, or the end line would run into its last line.
std::string Report(const std::string& body) {
  return "BIOS banner line\nBooting from ROM...\n\nqv-report begin 2\nplatform q35\n" + body + "qv-report end\n";
}

// Uses a fresh reader per text, so no state carries over between reports. The InputError for
// malformed text passes through to the caller.
FirmwareReport Read(const std::string& text) {
  FirmwareReportReader reader("test channel");
  reader.Text(text);
  return reader.Report();
}

TEST(FirmwareReportTest, FullReportBecomesRunResult) {
  std::string bad = HexOf(GoodTable());
  // Character 19 is the low digit of byte 9, the checksum. 0x9E turns into 0x90, so the bytes sum
  // to 0xF2 instead of zero.
  bad[19] = bad[19] == '0' ? '1' : '0';  // one checksum nibble off
  FirmwareReport report =
      Read(Report("pcie-window 0x80000000 0x29C08086\n"
                  "cmos-print-level 0x80000042\n"
                  "image 0x1000000 0x24A0 0x140000000 0x1000EF0 2 11\n"
                  "image-stack 0x2100000\n"
                  "call LocateProtocol 0x1000123 0x20FFF00\n"
                  "return LocateProtocol 0x800000000000000E injected\n"
                  "call FreePool 0x1000456 0x20FFE80\n"
                  "note 0x1000456 FreePool of 0x10 which is not a live pool buffer\n"
                  "return FreePool 0x8000000000000002 ran\n"
                  "status 0x800000000000000E\n"
                  "tpl 4\n"
                  "table 1 36 0x1000789 " +
                  HexOf(GoodTable()) +
                  "\n"
                  "table 2 36 0x1000789 " +
                  bad +
                  "\n"
                  "table 3 36 0x1000789 " +
                  bad +
                  "\n"
                  "table-removed 3\n"
                  "breakpoint 0x977010\n"
                  "breakpoints 1\n"
                  "pool-alloc 0x200010 24 ReadSection 0x977ABC\n"
                  "pool-alloc 0x200040 300 ReadSection 0x977ABC\n"
                  "pool-free 0x200040\n"
                  "pool-alloc 0x200080 100 AllocatePool 0x977ABC\n"
                  "image-protocol 5B1B31A1-9562-11D2-8E3F-00A0C969723B 0x7F000\n"));
  ASSERT_TRUE(report.complete);
  EXPECT_EQ(report.platform, "q35");
  EXPECT_EQ(report.pciExpressId, 0x29C08086u);
  EXPECT_EQ(report.cmosPrintLevel, 0x80000042u);
  // The smaller of the two stack values on the call lines, 0x20FFF00 and 0x20FFE80.
  EXPECT_EQ(report.lowestCallStack, 0x20FFE80u);
  EXPECT_TRUE(report.openCalls.empty());

  RunResult r;
  ApplyFirmwareReport(report, r);
  // A status line followed by the end line counts as an ordinary return, even though this status
  // is itself an error code.
  EXPECT_EQ(r.stop, StopKind::Returned);
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(*r.status, 0x800000000000000Eull);
  EXPECT_EQ(r.image.base, 0x1000000u);
  EXPECT_EQ(r.image.preferredBase, 0x140000000u);
  EXPECT_EQ(r.image.relocations, 2u);
  // Three tables were reported, but "table-removed 3" takes the last one out again.
  ASSERT_EQ(r.tables.size(), 2u);
  EXPECT_TRUE(r.tables[0].checksumOk);
  EXPECT_FALSE(r.tables[1].checksumOk);
  EXPECT_EQ(r.tables[0].caller, 0x1000789u);
  ASSERT_EQ(r.breakpoints.size(), 1u);
  EXPECT_EQ(r.breakpoints[0].address, 0x977010u);
  // The 300-byte buffer was freed, so the 24-byte and the 100-byte ones remain, in order of
  // allocation.
  ASSERT_EQ(r.poolLeaks.size(), 2u);
  EXPECT_EQ(r.poolLeaks[0].owner, "ReadSection");
  EXPECT_EQ(r.poolLeaks[1].owner, "AllocatePool");
  // The peak is 24 + 300 = 324 bytes in two buffers, reached before the free; 24 + 100 = 124
  // afterwards stays below it. The totals ignore the free: 24 + 300 + 100 = 424 bytes in three
  // allocations.
  EXPECT_EQ(r.pool.peakBytes, 324u);
  EXPECT_EQ(r.pool.peakBuffers, 2u);
  EXPECT_EQ(r.pool.allocations, 3u);
  EXPECT_EQ(r.pool.allocatedBytes, 424u);
  ASSERT_EQ(r.imageHandleProtocols.size(), 1u);
  EXPECT_EQ(r.imageHandleProtocols[0].guid, guids::kLoadedImageProtocol);
  ASSERT_EQ(r.calls.size(), 2u);
  EXPECT_EQ(r.calls[0].service, "LocateProtocol");
  // The last word of the return line decides this: "injected" sets the flag, "ran" leaves it
  // clear.
  EXPECT_TRUE(r.calls[0].injected);
  EXPECT_EQ(r.calls[0].status, 0x800000000000000Eull);
  EXPECT_FALSE(r.calls[1].injected);
  EXPECT_EQ(r.calls[1].caller, 0x1000456u);
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(r.notes[0].text, "FreePool of 0x10 which is not a live pool buffer");
}

TEST(FirmwareReportTest, FaultsAndStopsEndTheRunWithTheirDescription) {
  // The call has no return line; the fault line ends the run instead. Vector 14 is the x86 page
  // fault, and 0xDEAD0000 comes back in the message as CR2.
  RunResult fault;
  ApplyFirmwareReport(Read(Report("call ReadSection 0x1 0x2\nbreakpoints 0\n"
                                  "fault 14 0x2 0x977000 0xDEAD0000 ReadSection 0x1000444\n")),
                      fault);
  EXPECT_EQ(fault.stop, StopKind::Fault);
  EXPECT_EQ(fault.ExitCode(), 3);
  EXPECT_THAT(fault.stopMessage, HasSubstr("page fault"));
  EXPECT_THAT(fault.stopMessage, HasSubstr("CR2 0xDEAD0000"));
  EXPECT_THAT(fault.stopMessage, HasSubstr("in ReadSection called from 0x1000444"));

  // A service that is not provided is reported as a fault too, with the service and its caller in
  // the message instead of a vector.
  RunResult unprovided;
  ApplyFirmwareReport(Read(Report("call Stall 0x1000111 0x2\nunprovided Stall 0x1000111\nbreakpoints 0\n")),
                      unprovided);
  EXPECT_EQ(unprovided.stop, StopKind::Fault);
  EXPECT_THAT(unprovided.stopMessage, HasSubstr("unknown service Stall called from 0x1000111"));

  // The text stops without an end line, and neither a status nor a fault explains why, so the run
  // is taken for a hang and the status stays unset.
  FirmwareReport cut = Read("qv-report begin 2\nimage 0x1 0x2 0x3 0x4 0 11\n");
  EXPECT_FALSE(cut.complete);
  RunResult r;
  ApplyFirmwareReport(cut, r);
  EXPECT_FALSE(r.status.has_value());
  EXPECT_EQ(r.stop, StopKind::Hang);
}

TEST(FirmwareReportTest, FirmwareErrorKeepsItsText) {
  // Everything after the keyword is one text, so the colons and spaces inside it must survive.
  FirmwareReport report = Read(Report("firmware-error bad volume: bad signature: Signature at offset 0x28\n"));
  ASSERT_TRUE(report.firmwareError.has_value());
  EXPECT_EQ(*report.firmwareError, "bad volume: bad signature: Signature at offset 0x28");
}

TEST(FirmwareReportTest, DispatchLinesListEachDriverFile) {
  // This text goes to Read directly: the reader needs neither a banner nor a platform line.
  const FirmwareReport r = Read(
      "qv-report begin 2\n"
      "driver 0 6F3B2D81-5C4E-4A97-B0D2-7E19A4C85F36 Quorvalin\n"
      "driver-depex 0 PUSH E03E0D46-5263-4845-B0A4-58D57B3177E2 END\n"
      "driver 1 3E91C4A7-0B52-4F6D-8A13-5C27E09B46D1 -\n"
      "driver-depex 1 none\n"
      "driver-start 1 1 0x1000000 0x3000 0x1000400 2\n"
      "driver-status 1 0x8000000000000003\n"
      "driver-not-dispatched 0 waiting E03E0D46-5263-4845-B0A4-58D57B3177E2\n"
      "dispatch-passes 2\n"
      "qv-report end\n");
  ASSERT_EQ(r.drivers.size(), 2u);
  EXPECT_EQ(r.drivers[0].uiName, "Quorvalin");
  EXPECT_EQ(r.drivers[0].depex, "PUSH E03E0D46-5263-4845-B0A4-58D57B3177E2 END");
  EXPECT_FALSE(r.drivers[0].started);
  // The word after the index is the reason; the GUID that follows it goes into waitingFor instead.
  EXPECT_EQ(r.drivers[0].notDispatched, "waiting");
  ASSERT_EQ(r.drivers[0].waitingFor.size(), 1u);
  EXPECT_EQ(r.drivers[0].waitingFor[0].ToString(), "{E03E0D46-5263-4845-B0A4-58D57B3177E2}");
  EXPECT_EQ(r.drivers[1].depex, "none");
  EXPECT_TRUE(r.drivers[1].started);
  // The start line gives the driver's index first and the pass second, then the base; the
  // relocation count comes last.
  EXPECT_EQ(r.drivers[1].pass, 1u);
  EXPECT_EQ(r.drivers[1].base, 0x1000000u);
  EXPECT_EQ(r.drivers[1].relocations, 2u);
  EXPECT_EQ(r.drivers[1].status, std::optional<uint64_t>(0x8000000000000003ull));
  EXPECT_EQ(r.dispatchPasses, 2u);
}

TEST(FirmwareReportTest, MalformedLinesAreRefusedWithTheirLineNumber) {
  struct Case {
    const char* name;
    // The whole text, begin line included, so the offending line is the second one.
    std::string body;
    const char* why;
  };
  const Case cases[] = {
      {"no begin line", "", "no \"qv-report begin 2\""},
      {"unknown keyword", "qv-report begin 2\nfrobnicate 1\n", "unknown line"},
      {"table shorter than its size", "qv-report begin 2\ntable 1 4 0x0 0011\n", "holds 2 bytes, not 4"},
      {"not a number", "qv-report begin 2\nstatus 0xZZ\n", "is not a number"},
      {"missing field", "qv-report begin 2\npool-alloc 0x10 24\n", "a field is missing"},
      {"free of no buffer", "qv-report begin 2\npool-free 0x10\n", "a free of no live buffer"},
      {"bad GUID", "qv-report begin 2\nimage-protocol 1234 0x0\n", "is not a GUID"},
      {"bad hex in a table", "qv-report begin 2\ntable 1 2 0x0 00GG\n", "bad hexadecimal"},
      {"return without its call", "qv-report begin 2\nreturn FreePool 0x0 ran\n", "a return without its call"},
      {"driver line before its driver", "qv-report begin 2\ndriver-status 0 0x0\n", "never announced"},
      {"driver out of order", "qv-report begin 2\ndriver 1 6F3B2D81-5C4E-4A97-B0D2-7E19A4C85F36 Q\n", "out of order"},
      {"guard of no buffer", "qv-report begin 2\nguard 0x2000 0x1000 pool 0x10\n", "a guard of no live buffer"},
      {"unknown guard", "qv-report begin 2\nguard 0x2000 0x1000 heap\n", "unknown guard \"heap\""},
      {"bad access", "qv-report begin 2\nprotect 0x1000 0x1000 rx .text\n", "\"rx\" is not an access"},
      {"unknown firmware table", "qv-report begin 2\nfirmware-table 0x1000 0x1000 gdt\n", "an unknown firmware table"},
      {"ACPI table without its key", "qv-report begin 2\nfirmware-table 0x1000 0x1000 acpi-table\n",
       "an unknown firmware table"},
      {"pool fault of no buffer", "qv-report begin 2\npool-fault double-free 0x10 0x1 0x10\n",
       "a pool fault of no known buffer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Read(c.body);
      // Reached when Read did not throw, which means the malformed text was taken as good.
      ADD_FAILURE() << "accepted";
    } catch (const InputError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.why));
      // The empty text has no line to blame, so its message is checked for the reason alone.
      if (!c.body.empty()) {
        EXPECT_THAT(e.what(), HasSubstr("line 2"));
      }
    }
  }
}

TEST(VolumePrecheckTest, MalformedVolumesAreBadInputNamingTheFile) {
  volume::FileRecipe recipe;
  recipe.name = formats::FormatGuid{0x0A6A8929, 0xE21C, 0x4293, {0x88, 0x3B, 0x42, 0x5E, 0xB8, 0x01, 0x3A, 0x2D}};
  recipe.sections.push_back({formats::kSectionRaw, GoodTable()});
  volume::VolumeRecipe v;
  v.files.push_back(recipe);
  auto good = volume::BuildVolume(v);
  std::vector<std::pair<const char*, std::vector<uint8_t>>> cases;
  // Forty bytes is 0x28, so the data ends exactly where the volume header's signature would begin.
  cases.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.begin() + 40)});
  auto badSignature = good;
  badSignature[0x28] = 'X';
  cases.push_back({"signature", badSignature});
  auto badFileChecksum = good;
  // The file starts at 0x48, behind the volume header, and its checksum follows the 16-byte name,
  // at 0x58. Flipping one bit is certain to change the value.
  badFileChecksum[0x48 + 16] ^= 0x01;  // the first file's header checksum
  cases.push_back({"file checksum", badFileChecksum});
  for (auto& [what, bytes] : cases) {
    try {
      // The constructor does the checking, so building the object is the whole test.
      Volume volume(VolumeConfig{"broken.fv", bytes});
      ADD_FAILURE() << what << ": accepted";
    } catch (const InputError& e) {
      EXPECT_THAT(e.what(), HasSubstr("broken.fv: ")) << what;
      // The message has to fit on a single line.
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << what;
    }
  }
}

}  // namespace
}  // namespace qv::emu
