// The host's side of the firmware: its report's records decoded (both
// machines build their results from them) and the volume pre-check.
#include <Firmware/FirmwareReport.h>

#include <Contract/EntryCall.h>
#include <Contract/ReportChannel.h>
#include <Firmware/ReportText.h>
#include <Firmware/Volumes.h>
#include <Formats/Depex.h>
#include <Report/FromFirmware.h>
#include <Volume/VolumeBuilder.h>

#include "RecordBuilder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace qv::emu {
namespace {

using ::testing::HasSubstr;

// A table whose bytes sum to zero: "SSDT", Length 36, checksum fixed.
std::vector<uint8_t> GoodTable() {
  // The Length field takes one nonzero byte because 36 fits in its low byte; the rest of the table
  // stays zero.
  std::vector<uint8_t> t(36, 0);
  std::memcpy(t.data(), "SSDT", 4);
  t[4] = 36;
  uint8_t sum = 0;
  for (uint8_t b : t) sum = static_cast<uint8_t>(sum + b);
  // Byte 9 is still zero while the sum is taken, so adding the complement brings the whole table
  // to zero modulo 256. Here "SSDT" gives 0x13E, 36 more gives 0x162, the byte sum keeps 0x62, and
  // byte 9 becomes 0x9E.
  t[9] = static_cast<uint8_t>(0x100 - sum);
  return t;
}

using testing::RecordBuilder;
namespace report = contract::report;

// Held as plain numbers because MachineEnd carries the exit code the machine reported, or nullopt
// when it ended without one.
constexpr uint32_t kExitComplete = static_cast<uint32_t>(contract::ExitCode::kReportComplete);
constexpr uint32_t kExitFault = static_cast<uint32_t>(contract::ExitCode::kFault);

// Feeds the whole stream to a new reader in one piece and returns the report by value, so it
// outlives the reader. An InputError from a refused record passes through to the caller, which the
// malformed-record test relies on.
FirmwareReport Read(RecordBuilder& records) {
  FirmwareReportReader reader("test channel");
  reader.Bytes(records.Bytes());
  return reader.Report();
}

// Starts from an empty RunResult, so whatever a test finds in it came from the report or from the
// machine's end. The default end is a machine that exited with the report-complete code; tests of
// other endings pass their own.
RunResult Applied(const FirmwareReport& report, const MachineEnd& end = {kExitComplete, StopKind::Returned, ""}) {
  RunResult r;
  ApplyFirmwareReport(report, end, r);
  return r;
}

// Copies the GUID byte for byte into the payload's name field. The driver's readable name is not
// part of this payload: it travels as the record's tail, so a caller that wants one passes it to
// Add.
report::Driver DriverRecord(uint32_t index, const Guid& name) {
  report::Driver d{index, 0, {}};
  std::memcpy(d.name, &name, sizeof d.name);
  return d;
}

// One stream carries many kinds of record, and the result is checked in two stages: first what the
// reader decoded, then what ApplyFirmwareReport made of it for the RunResult.
TEST(FirmwareReportTest, FullReportBecomesRunResult) {
  std::vector<uint8_t> bad = GoodTable();
  // The checksum goes from 0x9E to 0x8E, so the table now sums to 0xF0 instead of zero.
  bad[9] ^= 0x10;  // one checksum nibble off
  const Guid loadedImage = guids::kLoadedImageProtocol;
  report::ImageProtocol protocol{{}, 0x7F000};
  std::memcpy(protocol.guid, &loadedImage, sizeof protocol.guid);
  RecordBuilder b;
  // The order is part of the fixture. The reader refuses a Return without its Call and a PoolFree
  // of an address that is not live, so each of these follows the record it depends on. End goes
  // last because it carries the number of records before it.
  b.Add(report::PciExpressWindow{0x80000000, 0x29C08086, 0})
      .Add(report::CmosPrintLevel{0x80000042, 0})
      .Image(0x1000000, 0x24A0, 0x140000000, 0x1000EF0, 2)
      .Add(report::ImageStack{0x2100000})
      .Call("LocateProtocol", 0x1000123, 0x20FFF00)
      .Return("LocateProtocol", 0x800000000000000E, true)
      .Call("FreePool", 0x1000456, 0x20FFE80)
      .Add(report::FreePoolNote{0x1000456, 0x10})
      .Return("FreePool", 0x8000000000000002)
      .Add(report::Status{0x800000000000000E})
      .Add(report::Tpl{4})
      .Add(report::Table{1, 0x1000789}, GoodTable())
      .Add(report::Table{2, 0x1000789}, bad)
      .Add(report::Table{3, 0x1000789}, bad)
      .Add(report::TableRemoved{3})
      .Add(report::Breakpoint{0x977010})
      .Add(report::Breakpoints{1})
      .PoolAlloc(0x200010, 24, "ReadSection", 0x977ABC)
      .PoolAlloc(0x200040, 300, "ReadSection", 0x977ABC)
      .Add(report::PoolFree{0x200040})
      .PoolAlloc(0x200080, 100, "AllocatePool", 0x977ABC)
      .Add(protocol)
      .End();
  FirmwareReport report = Read(b);
  ASSERT_TRUE(report.complete);
  EXPECT_EQ(report.platform, "q35");
  EXPECT_EQ(report.pciExpressId, 0x29C08086u);
  EXPECT_EQ(report.cmosPrintLevel, 0x80000042u);
  // The lower of the two calls' stack values, 0x20FFF00 and 0x20FFE80, not the value of the first
  // call.
  EXPECT_EQ(report.lowestCallStack, 0x20FFE80u);
  // Both calls got their Return, so none is left open.
  EXPECT_TRUE(report.openCalls.empty());

  RunResult r = Applied(report);
  EXPECT_EQ(r.stop, StopKind::Returned);
  ASSERT_TRUE(r.status.has_value());
  // The entry's own status record gives this value. It is an error code, yet the stop is still
  // Returned: how the run stopped and what it returned are separate results.
  EXPECT_EQ(*r.status, 0x800000000000000Eull);
  EXPECT_EQ(r.image.base, 0x1000000u);
  EXPECT_EQ(r.image.preferredBase, 0x140000000u);
  EXPECT_EQ(r.image.relocations, 2u);
  // Three tables were reported and the third was removed again, which leaves the good one and the
  // first bad one. A table with a wrong checksum is kept and marked, not refused.
  ASSERT_EQ(r.tables.size(), 2u);
  EXPECT_TRUE(r.tables[0].checksumOk);
  EXPECT_FALSE(r.tables[1].checksumOk);
  EXPECT_EQ(r.tables[0].caller, 0x1000789u);
  ASSERT_EQ(r.breakpoints.size(), 1u);
  EXPECT_EQ(r.breakpoints[0].address, 0x977010u);
  // Three buffers were allocated and only 0x200040 was freed, so the 24-byte and the 100-byte
  // buffers remain, in the order they were allocated.
  ASSERT_EQ(r.poolLeaks.size(), 2u);
  EXPECT_EQ(r.poolLeaks[0].owner, "ReadSection");
  EXPECT_EQ(r.poolLeaks[1].owner, "AllocatePool");
  // The peak is reached before the free, with 24 + 300 bytes live. After it the live total is 24 +
  // 100 = 124 bytes, which is lower, though again in two buffers.
  EXPECT_EQ(r.pool.peakBytes, 324u);
  EXPECT_EQ(r.pool.peakBuffers, 2u);
  EXPECT_EQ(r.pool.allocations, 3u);
  // The running total counts each allocation and is not reduced by a free: 24 + 300 + 100.
  EXPECT_EQ(r.pool.allocatedBytes, 424u);
  ASSERT_EQ(r.imageHandleProtocols.size(), 1u);
  EXPECT_EQ(r.imageHandleProtocols[0].guid, guids::kLoadedImageProtocol);
  ASSERT_EQ(r.calls.size(), 2u);
  EXPECT_EQ(r.calls[0].service, "LocateProtocol");
  // The injected flag and the status arrive with the Return record, while the service and the
  // caller arrive with the Call; one entry in the list joins the two.
  EXPECT_TRUE(r.calls[0].injected);
  EXPECT_EQ(r.calls[0].status, 0x800000000000000Eull);
  EXPECT_FALSE(r.calls[1].injected);
  EXPECT_EQ(r.calls[1].caller, 0x1000456u);
  ASSERT_EQ(r.notes.size(), 1u);
  // Freeing an address that is not live becomes a note when the firmware sends a FreePoolNote. The
  // run goes on and its stop is unaffected.
  EXPECT_EQ(r.notes[0].text, "FreePool of 0x10 which is not a live pool buffer");
}

// The stop is decided once, from the records and how the machine ended.
TEST(FirmwareReportTest, TheStopComesFromTheRecordsAndHowTheMachineEnded) {
  // The call has no Return, as the fault struck inside the service. Its caller is 0x1 while the
  // Fault record says 0x1000444, so the expected message shows that the caller is taken from the
  // Fault record.
  RecordBuilder fault;
  fault.Call("ReadSection", 0x1, 0x2)
      .Add(report::Breakpoints{0})
      .Add(report::Fault{14, 0x2, 0x977000, 0xDEAD0000, contract::ServiceIndex("ReadSection"), 0, 0x1000444})
      .End();
  RecordBuilder unprovided;
  unprovided.Call("Stall", 0x1000111, 0x2).Add(report::Unprovided{contract::ServiceIndex("Stall"), 0, 0x1000111}).End();
  RecordBuilder returned;
  returned.Add(report::Status{0}).Add(report::Tpl{4}).End();
  // The status equals the marker for a RAX that the entry left alone, so it must not be taken for
  // a returned status, even though the record and the exit code look like a normal end.
  RecordBuilder unset;
  unset.Add(report::Status{QV_ENTRY_UNSET_RAX}).End();
  // This stream has no End and no Status record, so the reason for the stop can only come from the
  // machine.
  RecordBuilder cut;
  cut.Image(0x1, 0x2, 0x3, 0x4, 0);
  struct Case {
    const char* name;
    RecordBuilder* records;
    MachineEnd end;
    StopKind stop;
    const char* message;
  };
  // The records in "returned" are used twice with different exit codes. With the report-complete
  // code they mean a return; with the fault code the same records are a fault, so records and exit
  // code have to agree before a run counts as returned.
  const Case cases[] = {
      {"a processor exception", &fault, {kExitFault, StopKind::Returned, ""}, StopKind::Fault,
       "page fault), error code 0x2, at 0x977000, CR2 0xDEAD0000, in ReadSection called from 0x1000444"},
      {"an unprovided service", &unprovided, {kExitFault, StopKind::Returned, ""}, StopKind::Fault,
       "guest fault: unknown service Stall called from 0x1000111 (the firmware does not provide it)"},
      {"the entry returned", &returned, {kExitComplete, StopKind::Returned, ""}, StopKind::Returned, "entry returned"},
      {"the entry never set RAX", &unset, {kExitComplete, StopKind::Returned, ""}, StopKind::Fault,
       "entry did not set RAX"},
      {"an exit without a result", &returned, {kExitFault, StopKind::Returned, ""}, StopKind::Fault,
       "the firmware ended the run without a result (exit code 0x11)"},
      {"the machine's own stop", &cut, {std::nullopt, StopKind::Hang, "killed at the time limit"}, StopKind::Hang,
       "killed at the time limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read makes a new reader on each call, so a builder shared by two cases can be read again.
    RunResult r = Applied(Read(*c.records), c.end);
    EXPECT_EQ(r.stop, c.stop);
    EXPECT_THAT(r.stopMessage, HasSubstr(c.message));
    // A status is handed on only for a real return. The case with the fault exit code did send
    // Status 0, and the unset case sent its marker, yet neither may show up as a status.
    EXPECT_EQ(r.status.has_value(), c.stop == StopKind::Returned);
  }
}

// The text travels as the record's tail without a terminator, so its length follows from the size
// in the record header.
TEST(FirmwareReportTest, FirmwareErrorKeepsItsText) {
  RecordBuilder b;
  b.Add(report::FirmwareError{0}, std::string_view("bad volume: bad signature: Signature at offset 0x28")).End();
  FirmwareReport report = Read(b);
  ASSERT_TRUE(report.firmwareError.has_value());
  EXPECT_EQ(*report.firmwareError, "bad volume: bad signature: Signature at offset 0x28");
}

// Driver 0 keeps waiting for a protocol while driver 1 starts and fails. The later records name
// their driver by its index, so the results must land on the right one although the two drivers'
// records are interleaved.
TEST(FirmwareReportTest, DispatchRecordsListEachDriverFile) {
  const Guid quorvalin = *Guid::Parse("6F3B2D81-5C4E-4A97-B0D2-7E19A4C85F36");
  const Guid other = *Guid::Parse("3E91C4A7-0B52-4F6D-8A13-5C27E09B46D1");
  const Guid configDatabase = guids::kConfigDatabaseProtocol;
  // The expression is a PUSH opcode, the 16 bytes of the GUID and an END opcode, 18 bytes in all.
  std::vector<uint8_t> depex = {formats::kDepexPush};
  depex.insert(depex.end(), reinterpret_cast<const uint8_t*>(&configDatabase),
               reinterpret_cast<const uint8_t*>(&configDatabase) + 16);
  depex.push_back(formats::kDepexEnd);
  RecordBuilder b;
  // Drivers are announced in index order from 0, and before any record that refers to them. The
  // depex record's second field is 1 for the driver that has an expression and 0 for the one that
  // has none.
  b.Add(DriverRecord(0, quorvalin), std::string_view("Quorvalin"))
      .Add(report::DriverDepex{0, 1}, depex)
      .Add(DriverRecord(1, other))
      .Add(report::DriverDepex{1, 0})
      .Add(report::DriverStart{1, 1, 0x1000000, 0x3000, 0x1000400, 2})
      .Add(report::DriverStatus{1, 0, 0x8000000000000003})
      .Add(report::DriverNotDispatched{0, static_cast<uint32_t>(report::NotDispatched::kWaiting), {}},
           &configDatabase, sizeof configDatabase)
      .Add(report::DispatchPasses{2})
      .End();
  const FirmwareReport r = Read(b);
  ASSERT_EQ(r.drivers.size(), 2u);
  EXPECT_EQ(r.drivers[0].uiName, "Quorvalin");
  EXPECT_EQ(r.drivers[0].depex, "PUSH E03E0D46-5263-4845-B0A4-58D57B3177E2 END");
  EXPECT_FALSE(r.drivers[0].started);
  EXPECT_EQ(r.drivers[0].notDispatched, "waiting");
  // The GUID in the tail of the not-dispatched record becomes the one protocol the driver waits
  // for.
  ASSERT_EQ(r.drivers[0].waitingFor.size(), 1u);
  EXPECT_EQ(r.drivers[0].waitingFor[0].ToString(), "{E03E0D46-5263-4845-B0A4-58D57B3177E2}");
  // The second driver was announced without a tail, so it has no name and shows a dash; a missing
  // depex likewise reads as "none".
  EXPECT_EQ(r.drivers[1].uiName, "-");
  EXPECT_EQ(r.drivers[1].depex, "none");
  EXPECT_TRUE(r.drivers[1].started);
  EXPECT_EQ(r.drivers[1].pass, 1u);
  EXPECT_EQ(r.drivers[1].base, 0x1000000u);
  EXPECT_EQ(r.drivers[1].relocations, 2u);
  // A driver whose entry returned an error still counts as started, with its error kept as the
  // status.
  EXPECT_EQ(r.drivers[1].status, std::optional<uint64_t>(0x8000000000000003ull));
  EXPECT_EQ(r.dispatchPasses, 2u);
}

// QEMU's debug console holds a legacy BIOS's text before the records and
// arrives in pieces of any size; the text rendering is the documented one.
TEST(FirmwareReportTest, TheStreamIsFoundAfterOtherTextAndReadInAnyPieces) {
  RecordBuilder b;
  b.Call("AllocatePool", 0x1000123, 0x20FFF00)
      .PoolAlloc(0x351FE8, 24, "AllocatePool", 0x1000123)
      .Guard(0x352000, 0x1000, report::GuardKind::kPool, 0x351FE8)
      .Return("AllocatePool", 0)
      .Protect(0x1001000, 0x2000, report::kAccessRead | report::kAccessExecute, ".text")
      .Add(report::FirmwareTable{0x400000, 0x1000, static_cast<uint32_t>(report::FirmwareTableKind::kHobList), 0, 0})
      .End();
  std::string banner = "BIOS banner line\nBooting from ROM...\n";
  std::vector<uint8_t> bytes(banner.begin(), banner.end());
  bytes.insert(bytes.end(), b.Bytes().begin(), b.Bytes().end());
  // One-byte pieces split every multi-byte field. With 64-byte pieces the first one holds the 37
  // bytes of banner and the first 27 bytes of the report, so the start must also be found in the
  // middle of a piece.
  for (size_t piece : {1u, 7u, 64u}) {
    SCOPED_TRACE(piece);
    // A reader keeps its state between pieces, so each piece size needs a new one.
    FirmwareReportReader reader("QEMU debug console");
    for (size_t at = 0; at < bytes.size(); at += piece) {
      // The last piece is cut to what is left, as the stream's length need not be a multiple of
      // the piece size.
      reader.Bytes(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)));
    }
    EXPECT_TRUE(reader.Report().complete);
    // Comparing the rendered text checks the decoded fields and shows that nothing of the banner
    // became a record. Addresses are rendered in hex but the pool buffer's size in decimal, and
    // read plus execute access becomes r-x.
    EXPECT_EQ(RenderReport(reader.Records()),
              "qv-report begin 4 q35\n"
              "call AllocatePool 0x1000123 0x20FFF00\n"
              "pool-alloc 0x351FE8 24 AllocatePool 0x1000123\n"
              "guard 0x352000 0x1000 pool 0x351FE8\n"
              "return AllocatePool 0x0 ran\n"
              "protect 0x1001000 0x2000 r-x .text\n"
              "firmware-table 0x400000 0x1000 hob-list\n"
              "qv-report end\n");
  }
}

// Each case starts from a valid Begin record and adds or changes one thing. The expected text is
// the part of the message that tells the refusals apart, so a record refused for another reason
// fails the test.
TEST(FirmwareReportTest, MalformedRecordsAreRefusedNamingTheRecord) {
  struct Case {
    const char* name;
    std::function<void(RecordBuilder&)> build;
    const char* why;
  };
  // Writes a header and a zero-filled payload directly into the bytes. Add takes kind and size
  // from a payload type, so it cannot produce an unknown kind or a size that contradicts the kind.
  auto raw = [](uint16_t kind, uint32_t bytes) {
    return [=](RecordBuilder& b) {
      report::RecordHeader h{kind, 0, bytes};
      auto* p = reinterpret_cast<const uint8_t*>(&h);
      b.Bytes().insert(b.Bytes().end(), p, p + sizeof h);
      b.Bytes().resize(b.Bytes().size() + bytes);
    };
  };
  // Begin is record 1, so the first added record is named as record 2, and an End claiming 5 is
  // told that 1 came. The version case overwrites the low byte of the version inside Begin, which
  // follows the header and the 8 bytes of magic, and so turns 4 into 2.
  const Case cases[] = {
      {"another version", [](RecordBuilder& b) { b.Bytes()[sizeof(report::RecordHeader) + 8] = 2; },
       "the firmware's report is version 2, this program reads version 4"},
      {"unknown kind", raw(999, 8), "record 2: unknown kind 999"},
      {"payload of the wrong size", raw(static_cast<uint16_t>(report::Kind::kStatus), 16),
       "record 2: (status) holds 16 bytes, its payload 8"},
      {"end counting wrong", [](RecordBuilder& b) { b.Add(report::End{5}); }, "counts 5 records before it, 1 came"},
      {"service not in the catalogue", [](RecordBuilder& b) { b.Add(report::Call{9999, 0, 0, 0}); },
       "(call): service 9999 is not in the catalogue"},
      {"free of no buffer", [](RecordBuilder& b) { b.Add(report::PoolFree{0x10}); }, "a free of no live buffer"},
      {"return without its call", [](RecordBuilder& b) { b.Return("FreePool", 0); }, "a return without its call"},
      {"driver record before its driver", [](RecordBuilder& b) { b.Add(report::DriverStatus{0, 0, 0}); },
       "never announced"},
      {"driver out of order", [](RecordBuilder& b) { b.Add(DriverRecord(1, Guid{})); }, "out of order"},
      {"guard of no buffer", [](RecordBuilder& b) { b.Guard(0x2000, 0x1000, report::GuardKind::kPool, 0x10); },
       "a guard of no live buffer"},
      {"unknown guard", [](RecordBuilder& b) { b.Guard(0x2000, 0x1000, report::GuardKind{9}); }, "an unknown guard 9"},
      {"bad access", [](RecordBuilder& b) { b.Protect(0x1000, 0x1000, 8, ".text"); }, "0x8 is not an access"},
      {"unknown firmware table", [](RecordBuilder& b) { b.Add(report::FirmwareTable{0x1000, 0x1000, 9, 0, 0}); },
       "an unknown firmware table"},
      {"ACPI table without its key",
       [](RecordBuilder& b) {
         // The kind itself is known here; it is refused because both fields after it are zero and
         // so name no table.
         b.Add(report::FirmwareTable{0x1000, 0x1000, static_cast<uint32_t>(report::FirmwareTableKind::kAcpiTable), 0, 0});
       },
       "an unknown firmware table"},
      {"pool fault of no buffer",
       [](RecordBuilder& b) {
         // No PoolAlloc announced 0x10, so there is no buffer, live or freed, that this fault
         // could refer to.
         b.Add(report::PoolFault{static_cast<uint32_t>(report::PoolFaultKind::kDoubleFree), 1, 0x10, 0x1, 0x10,
                                 contract::ServiceIndex("FreePool"), 0});
       },
       "a pool fault of no known buffer"},
      {"pool fault through no service",
       [](RecordBuilder& b) {
         // This fault claims no buffer, which leaves the service index, beyond the end of the
         // catalogue, as the thing to refuse.
         b.Add(report::PoolFault{static_cast<uint32_t>(report::PoolFaultKind::kDoubleFree), 0, 0x10, 0x1, 0,
                                 contract::kServiceCount + 1, 0});
       },
       "is not in the catalogue"},
      {"after-entry call out of order", [](RecordBuilder& b) { b.Add(report::AfterEntryCall{1, 0, 0, 0, 0, 0, {}}); },
       "(after-entry): after-entry call 1 out of order"},
      {"after-entry call with more cells than arguments",
       [](RecordBuilder& b) { b.Add(report::AfterEntryCall{0, 1, 0, 0, 5, 0, {}}); },
       "5 out-cells, more than a call has"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordBuilder b;
    c.build(b);
    // Only InputError is caught, so a refusal by any other exception type fails the test as well.
    try {
      Read(b);
      ADD_FAILURE() << "accepted";
    } catch (const InputError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.why));
    }
  }
  // Without a Begin record the stream has no recognisable start. Read covers both feeding the
  // bytes and asking for the report, so the test does not depend on which of the two throws.
  RecordBuilder none(false);
  none.Add(report::Status{0});
  EXPECT_THROW(Read(none), InputError) << "no Begin record";
}

// Records are decoded in place into the reader's list; one the reader
// refuses leaves the list as the records before it made it.
TEST(FirmwareReportTest, ARefusedRecordIsNotKept) {
  FirmwareReportReader reader("firmware report channel");
  RecordBuilder b;
  b.Call("AllocatePool", 0x1000123, 0x20FFF00);
  reader.Bytes(b.Bytes());
  // Built without Begin because its bytes continue the stream that the same reader has already
  // started.
  RecordBuilder bad(false);
  // A call is open, but to AllocatePool, so a return from FreePool has no call to match.
  bad.Return("FreePool", 0);
  EXPECT_THROW(reader.Bytes(bad.Bytes()), InputError);
  // The Begin and Call records remain and nothing of the refused Return does.
  EXPECT_EQ(RenderReport(reader.Records()), "qv-report begin 4 q35\ncall AllocatePool 0x1000123 0x20FFF00\n");
}

TEST(VolumePrecheckTest, MalformedVolumesAreBadInputNamingTheFile) {
  volume::FileRecipe recipe;
  recipe.name = formats::FormatGuid{0x0A6A8929, 0xE21C, 0x4293, {0x88, 0x3B, 0x42, 0x5E, 0xB8, 0x01, 0x3A, 0x2D}};
  recipe.sections.push_back({formats::kSectionRaw, GoodTable()});
  volume::VolumeRecipe v;
  v.files.push_back(recipe);
  // One valid volume is built, and each case breaks a single thing in its own copy, so the refusal
  // can only come from that change.
  auto good = volume::BuildVolume(v);
  std::vector<std::pair<const char*, std::vector<uint8_t>>> cases;
  // 40 is 0x28, so the data ends exactly where the signature would begin.
  cases.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.begin() + 40)});
  auto badSignature = good;
  badSignature[0x28] = 'X';
  cases.push_back({"signature", badSignature});
  auto badFileChecksum = good;
  // The first file's header starts at 0x48, and its 16-byte GUID comes before the checksum, which
  // puts the changed byte at 0x58.
  badFileChecksum[0x48 + 16] ^= 0x01;  // the first file's header checksum
  cases.push_back({"file checksum", badFileChecksum});
  for (auto& [what, bytes] : cases) {
    try {
      // The constructor itself does the check, so a bad volume is refused before any machine is
      // involved. The name given here is what the message must start with.
      Volume volume(VolumeConfig{"broken.fv", bytes});
      ADD_FAILURE() << what << ": accepted";
    } catch (const InputError& e) {
      EXPECT_THAT(e.what(), HasSubstr("broken.fv: ")) << what;
      // The message has to fit on one line of output.
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << what;
    }
  }
}

}  // namespace
}  // namespace qv::emu
