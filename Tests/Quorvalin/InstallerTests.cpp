// InstallBoardAcpiTables against the fake firmware, as shipped (board 14).
#include "InstallerFixture.h"

#include <Library/DebugLib.h>
#include <Quorvalin/Quorvalin.h>

namespace qv::test {
namespace {

using Log = std::vector<std::string>;

const std::string kReading = "Reading tables from Storage files";

// What a table looks like once the installer has fixed it.
std::vector<std::uint8_t> Fixed(std::vector<std::uint8_t> table) {
  // The old checksum must be zeroed before summing, or it would count towards its own replacement.
  // A sum of 0x10 gives 0xF0; a sum of 0 gives 0x100, which the cast turns into 0.
  table[kChecksumOffset] = 0;
  table[kChecksumOffset] = static_cast<std::uint8_t>(0x100 - ByteSum(table));
  return table;
}

TEST_F(InstallerTest, InstallsEveryRawSectionInOrderAndFreesEachBuffer) {
  AddProtocols();
  // Different seeds, lengths and signatures make the three tables distinct, so the comparisons
  // below also prove the order of installation.
  auto ssdt = MakeTable("SSDT", 64, 0x00, 1);
  auto usb1 = MakeTable("USB1", 40, 0x13, 2);
  auto usb2 = MakeTable("USB2", 37, 0xEE, 3);
  // A section of another type between them is not an instance of the raw ones.
  AddFileVolume(kBoard14TableFile, {Raw(ssdt), {EFI_SECTION_VERSION, {1, 0, 0, 0}}, Raw(usb1), Raw(usb2)});

  EXPECT_EQ(Run(), EFI_SUCCESS);

  ASSERT_EQ(fw_.InstalledTables().size(), 3u);
  EXPECT_EQ(fw_.InstalledTables()[0].bytes, Fixed(ssdt));
  EXPECT_EQ(fw_.InstalledTables()[1].bytes, Fixed(usb1));
  EXPECT_EQ(fw_.InstalledTables()[2].bytes, Fixed(usb2));
  for (const InstalledTable& table : fw_.InstalledTables()) {
    EXPECT_TRUE(table.checksumValid);
  }
  // The installer leaves the chosen board's file name in this global; it was reset in SetUp, so
  // the value comes from this run.
  EXPECT_TRUE(SameGuid(gTableFileGuid, kBoard14TableFile)) << GuidText(gTableFileGuid);

  // Instances 0 to 3 of the raw type from the board's file; the fourth fails.
  std::vector<UINTN> instances;
  for (const VolumeCall& call : fw_.VolumeCalls()) {
    if (call.service == "ReadSection") {
      EXPECT_EQ(call.sectionType, EFI_SECTION_RAW);
      EXPECT_TRUE(SameGuid(call.name, kBoard14TableFile));
      instances.push_back(call.instance);
    }
  }
  EXPECT_EQ(instances, (std::vector<UINTN>{0, 1, 2, 3}));
  // Running out of sections is the normal end of the loop. Its EFI_NOT_FOUND stays inside the
  // installer, as Run returned success above.
  EXPECT_EQ(fw_.VolumeCalls().back().status, EFI_NOT_FOUND);

  // The handle buffer is freed before the first read; each section buffer
  // right after its install.
  EXPECT_EQ(fw_.CallLog(),
            (Log{"LocateProtocol", "LocateProtocol", "LocateHandleBuffer", "HandleProtocol", "ReadFile", "FreePool",
                 "ReadSection", "InstallAcpiTable", "FreePool", "ReadSection", "InstallAcpiTable", "FreePool",
                 "ReadSection", "InstallAcpiTable", "FreePool", "ReadSection"}));
  // Counts the buffers handed out and not yet freed; the log above shows the order of the frees,
  // this shows that none was left over.
  EXPECT_EQ(fw_.LivePoolBuffers(), 0u);

  // Four sections are asked for but three messages appear: the message follows a successful read,
  // and the last read fails.
  auto info = MessagesAt(DEBUG_INFO);
  ASSERT_EQ(info.size(), 3u);
  for (const MessageRecord& message : info) {
    EXPECT_EQ(message.text, kReading);
  }
  EXPECT_EQ(RecordedMessages().size(), 3u);
  EXPECT_TRUE(RecordedAsserts().empty());
}

// The file is found but its first raw section is not, so the loop ends at instance 0. That is
// success without a message, unlike a missing file, which is an error.
TEST_F(InstallerTest, FileWithoutRawSectionInstallsNothing) {
  AddProtocols();
  AddFileVolume(kBoard14TableFile, {{EFI_SECTION_VERSION, {1, 0}}, {EFI_SECTION_USER_INTERFACE, {'U', 0}}});

  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_TRUE(fw_.InstalledTables().empty());
  EXPECT_TRUE(RecordedMessages().empty());
  EXPECT_TRUE(RecordedAsserts().empty());
  EXPECT_EQ(fw_.CallCount("ReadSection"), 1u);
}

// Each case pairs a stored checksum with the sum of the other bytes. The expected result depends
// on the sum alone, so the stored value must have no influence.
struct ChecksumCase {
  const char* name;
  std::uint8_t storedChecksum;
  // Chooses the table's other bytes so that, with Checksum counted as 0,
  // they sum to this value.
  std::uint8_t sumWithoutChecksum;
  std::uint8_t expectedChecksum;
};

void PrintTo(const ChecksumCase& c, std::ostream* os) { *os << c.name; }

class ChecksumTest : public InstallerTest, public ::testing::WithParamInterface<ChecksumCase> {};

TEST_P(ChecksumTest, InstalledTableSumsToZero) {
  const ChecksumCase& c = GetParam();
  // The checksum is 0 here so that ByteSum covers just the other bytes; the case's stored checksum
  // may go in only after the last byte has been adjusted. This table sums to 0xA2 and ends in
  // 0x52. For a wanted sum of 0x10 the last byte becomes 0x52 + 0x10 - 0xA2, which is 0xC0 modulo
  // 256.
  auto table = MakeTable("USBT", 48, 0, 9);
  // Adjust the last byte so the other bytes sum to the case's value.
  table.back() = static_cast<std::uint8_t>(table.back() + c.sumWithoutChecksum - ByteSum(table));
  table[kChecksumOffset] = c.storedChecksum;
  AddProtocols();
  AddFileVolume(kBoard14TableFile, {Raw(table)});

  EXPECT_EQ(Run(), EFI_SUCCESS);
  ASSERT_EQ(fw_.InstalledTables().size(), 1u);
  const InstalledTable& installed = fw_.InstalledTables()[0];
  EXPECT_EQ(installed.bytes[kChecksumOffset], c.expectedChecksum);
  EXPECT_TRUE(installed.checksumValid);
  table[kChecksumOffset] = c.expectedChecksum;
  EXPECT_EQ(installed.bytes, table);  // nothing but Checksum changes
}

// In each case the sum and the expected checksum add up to 0 modulo 256: 0xC4 + 0x3C, 0x10 + 0xF0
// and 0x01 + 0xFF all make 0x100. For a sum of 0, subtracting from 0x100 must wrap to 0 in the
// byte.
INSTANTIATE_TEST_SUITE_P(Cases, ChecksumTest,
                         ::testing::Values(ChecksumCase{"AlreadyRightIsKept", 0x3C, 0xC4, 0x3C},
                                           ChecksumCase{"ZeroSumGivesZeroNot256", 0x77, 0x00, 0x00},
                                           ChecksumCase{"StaleIsRecomputed", 0x01, 0x10, 0xF0},
                                           ChecksumCase{"SumOfOneGivesFF", 0x00, 0x01, 0xFF}),
                         [](const ::testing::TestParamInfo<ChecksumCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(InstallerTest, BytesBeyondLengthAreNeitherSummedNorInstalled) {
  auto table = MakeTable("USBT", 40, 0xAB, 4);
  auto section = table;
  // The section is 48 bytes while Length still says 40. The extra bytes sum to 0xDC modulo 256,
  // not 0, so including them would change the checksum and fail the comparison.
  section.insert(section.end(), {0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8});
  AddProtocols();
  AddFileVolume(kBoard14TableFile, {Raw(section)});

  EXPECT_EQ(Run(), EFI_SUCCESS);
  ASSERT_EQ(fw_.InstalledTables().size(), 1u);
  EXPECT_EQ(fw_.InstalledTables()[0].size, 40u);
  EXPECT_EQ(fw_.InstalledTables()[0].bytes, Fixed(table));
  EXPECT_TRUE(RecordedAsserts().empty());
}

TEST_F(InstallerTest, FirstVolumeHoldingTheFileSuppliesEveryTable) {
  AddProtocols();
  // Volume 0 has a file, but under another name, so the search must go on past it.
  fw_.AddVolume({{FakeFile{kOtherFile, EFI_FV_FILETYPE_RAW, {Raw(MakeTable("XXXX", 36, 0, 0))}}}});
  auto first = MakeTable("ONE1", 36, 0, 1);
  auto second = MakeTable("TWO2", 36, 0, 2);
  // Any file type will do.
  fw_.AddVolume({{FakeFile{kBoard14TableFile, EFI_FV_FILETYPE_DRIVER, {Raw(first), Raw(first)}}}});
  // Volume 2 holds a file of the same name with a different table. Installing that table would
  // show that the search did not stop at the first match.
  AddFileVolume(kBoard14TableFile, {Raw(second)});

  EXPECT_EQ(Run(), EFI_SUCCESS);
  ASSERT_EQ(fw_.InstalledTables().size(), 2u);
  EXPECT_EQ(fw_.InstalledTables()[1].bytes, Fixed(first));
  EXPECT_EQ(fw_.VolumeCallsOf(0).size(), 1u);  // probed, no file
  // The probe asks whether the file exists and passes no buffer pointer, so the contents are not
  // read.
  EXPECT_TRUE(fw_.VolumeCallsOf(0)[0].bufferPointerNull);
  EXPECT_TRUE(fw_.VolumeCallsOf(2).empty());  // never probed
  // One probe and three section reads: two that succeed and the one that finds no further section.
  EXPECT_EQ(fw_.VolumeCallsOf(1).size(), 1u + 3u);
}

// Each error path: one message, nothing installed, the status passed on.
struct ErrorCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table below cannot capture anything and must
  // work through the firmware they are given.
  void (*arrange)(FakeFirmware& fw);
  EFI_STATUS expected;
  const char* message;
  std::vector<std::string> log;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ErrorPathTest : public InstallerTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorPathTest, ReportsOnceAndReturnsTheStatus) {
  // The arrangement comes before Run, which clears the call log. The exact log then shows how far
  // the installer got and, where volumes were searched, that the handle buffer was freed.
  const ErrorCase& c = GetParam();
  c.arrange(fw_);

  EXPECT_EQ(Run(), c.expected);
  EXPECT_TRUE(fw_.InstalledTables().empty());
  ASSERT_EQ(RecordedMessages().size(), 1u);
  EXPECT_EQ(RecordedMessages()[0].level, static_cast<UINTN>(DEBUG_ERROR));
  EXPECT_EQ(RecordedMessages()[0].text, c.message);
  EXPECT_EQ(fw_.CallLog(), c.log);
  EXPECT_TRUE(RecordedAsserts().empty());
}

std::vector<FakeSection> OneTable() { return {Raw(MakeTable("USBT", 36, 0, 0))}; }

INSTANTIATE_TEST_SUITE_P(Cases, ErrorPathTest,
                         ::testing::Values(
                             // The Config Database is not looked up and no volume is searched.
                             ErrorCase{"AcpiTableProtocolMissing",
                                       [](FakeFirmware& fw) {
                                         fw.InstallConfigDatabase();
                                         // The table file is present on purpose: the missing
                                         // protocol is then the one reason why nothing gets
                                         // installed.
                                         fw.AddVolume({{FakeFile{kBoard14TableFile, EFI_FV_FILETYPE_RAW, OneTable()}}});
                                       },
                                       EFI_NOT_FOUND,
                                       "Error in locating AcpiTable protocol",
                                       {"LocateProtocol"}},
                             ErrorCase{"AcpiTableLookupErrorPassedOn",
                                       [](FakeFirmware& fw) {
                                         fw.InstallAcpiTableProtocol();
                                         fw.InstallConfigDatabase();
                                         // Call numbers count from 1, so this is the lookup of the
                                         // ACPI Table protocol. The protocol is installed, and the
                                         // status differs from EFI_NOT_FOUND, which proves that
                                         // the installer returns the status it got and not a fixed
                                         // one.
                                         fw.FailCall("LocateProtocol", 1, EFI_DEVICE_ERROR);
                                       },
                                       EFI_DEVICE_ERROR,
                                       "Error in locating AcpiTable protocol",
                                       {"LocateProtocol"}},
                             ErrorCase{"ConfigDatabaseMissing",
                                       [](FakeFirmware& fw) {
                                         fw.InstallAcpiTableProtocol();
                                         fw.AddVolume({{FakeFile{kBoard14TableFile, EFI_FV_FILETYPE_RAW, OneTable()}}});
                                       },
                                       EFI_NOT_FOUND,
                                       "Error in locating Config Database protocol",
                                       {"LocateProtocol", "LocateProtocol"}},
                             ErrorCase{"NoVolumes",
                                       [](FakeFirmware& fw) {
                                         // With no volume the handle search itself fails, so there
                                         // is no handle buffer and the log has no FreePool.
                                         fw.InstallAcpiTableProtocol();
                                         fw.InstallConfigDatabase();
                                       },
                                       EFI_NOT_FOUND,
                                       "Error in locating USB port XHCI protocol",
                                       {"LocateProtocol", "LocateProtocol", "LocateHandleBuffer"}},
                             ErrorCase{"FileInNoVolume",
                                       [](FakeFirmware& fw) {
                                         fw.InstallAcpiTableProtocol();
                                         fw.InstallConfigDatabase();
                                         // Volume 0 holds the file of another board and volume 1
                                         // holds none. Both are probed before the installer gives
                                         // up, and the handle buffer is freed after the last
                                         // probe.
                                         fw.AddVolume({{FakeFile{kBoard15TableFile, EFI_FV_FILETYPE_RAW, OneTable()}}});
                                         fw.AddVolume({});
                                       },
                                       EFI_NOT_FOUND,
                                       "Error in locating USB port XHCI protocol",
                                       {"LocateProtocol", "LocateProtocol", "LocateHandleBuffer", "HandleProtocol",
                                        "ReadFile", "HandleProtocol", "ReadFile", "FreePool"}},
                             // The last volume's probe status is the one returned.
                             ErrorCase{"LastProbeStatusReturned",
                                       [](FakeFirmware& fw) {
                                         fw.InstallAcpiTableProtocol();
                                         fw.InstallConfigDatabase();
                                         fw.AddVolume({});
                                         fw.AddVolume({});
                                         // The first probe ends in EFI_NOT_FOUND and the second in
                                         // this status, so the two can be told apart in the
                                         // result.
                                         fw.FailCall("ReadFile", 2, EFI_VOLUME_CORRUPTED);
                                       },
                                       EFI_VOLUME_CORRUPTED,
                                       "Error in locating USB port XHCI protocol",
                                       {"LocateProtocol", "LocateProtocol", "LocateHandleBuffer", "HandleProtocol",
                                        "ReadFile", "HandleProtocol", "ReadFile", "FreePool"}}),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// A section whose table does not fit is reported and skipped; the sections
// around it are still installed and every buffer is freed. The pool buffer
// has exactly the section's size, so the sanitizer catches any access
// beyond it.
struct BadSectionCase {
  const char* name;
  std::vector<std::uint8_t> section;
};

void PrintTo(const BadSectionCase& c, std::ostream* os) { *os << c.name; }

class BadSectionTest : public InstallerTest, public ::testing::WithParamInterface<BadSectionCase> {};

TEST_P(BadSectionTest, AssertsSkipsAndGoesOn) {
  // Good tables stand on both sides of the bad one: the second shows that the loop went on, and
  // both must come through unchanged except for the checksum.
  auto before = MakeTable("BEF0", 36, 0, 1);
  auto after = MakeTable("AFT0", 44, 0, 2);
  AddProtocols();
  AddFileVolume(kBoard14TableFile, {Raw(before), Raw(GetParam().section), Raw(after)});

  EXPECT_EQ(Run(), EFI_SUCCESS);
  // The recorder notes an assertion and lets the code continue, so the skip after it can be tested
  // as well.
  EXPECT_EQ(AssertTexts(), (std::vector<std::string>{"Size >= TableSize"}));
  ASSERT_EQ(fw_.InstalledTables().size(), 2u);
  EXPECT_EQ(fw_.InstalledTables()[0].bytes, Fixed(before));
  EXPECT_EQ(fw_.InstalledTables()[1].bytes, Fixed(after));
  // The bad section is read before it is checked, so it too gets its message and its buffer. The
  // frees are one for the handle buffer and three for the sections.
  EXPECT_EQ(MessagesAt(DEBUG_INFO).size(), 3u);
  EXPECT_EQ(fw_.CallCount("FreePool"), 1u + 3u);
  EXPECT_EQ(fw_.LivePoolBuffers(), 0u);
}

std::vector<std::uint8_t> LengthBeyondSection() {
  auto table = MakeTable("LONG", 41, 0, 5);
  table.pop_back();  // Length says 41, the section holds 40
  return table;
}

// The nine-byte section has a Length of 9 that matches its size, so comparing those two is not
// enough: the checksum at offset 9 would lie just past the end. The empty section does not even
// have a Length field to read.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadSectionTest,
    ::testing::Values(BadSectionCase{"LengthOneBeyondSection", LengthBeyondSection()},
                      BadSectionCase{"NineBytesNoChecksumField", {'S', 'H', 'R', 'T', 9, 0, 0, 0, 1}},
                      BadSectionCase{"Empty", {}}),
    [](const ::testing::TestParamInfo<BadSectionCase>& info) { return std::string(info.param.name); });

// Ten bytes hold Length and Checksum (offsets 4 and 9), so the table's size
// is read and the table offered; the protocol refuses anything shorter than
// a description header, and it is that refusal that is asserted.
TEST_F(InstallerTest, TenByteSectionIsReadForItsLengthAndOffered) {
  AddProtocols();
  AddFileVolume(kBoard14TableFile, {Raw({'T', 'E', 'N', 'B', 10, 0, 0, 0, 1, 0x33})});

  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(AssertTexts(), (std::vector<std::string>{"!EFI_ERROR (Status)"}));
  EXPECT_EQ(fw_.CallCount("InstallAcpiTable"), 1u);
  EXPECT_EQ(fw_.LivePoolBuffers(), 0u);
}

TEST_F(InstallerTest, VolumeWhoseInterfaceCannotBeFetchedIsSkipped) {
  AddProtocols();
  fw_.AddVolume({});  // probed, no file: its interface is the last one set
  AddFileVolume(kBoard14TableFile, {Raw(MakeTable("SKIP", 36, 0, 1))});
  auto table = MakeTable("USED", 36, 0, 2);
  AddFileVolume(kBoard14TableFile, {Raw(table)});
  // The second fetch belongs to volume 1, which holds the file. Volume 0 was probed before it, so
  // its interface pointer is the one that could be used again by mistake.
  fw_.FailCall("HandleProtocol", 2, EFI_UNSUPPORTED);

  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(AssertTexts(), (std::vector<std::string>{"!(((INTN)(RETURN_STATUS)(Status)) < 0)"}));
  // No probe went through the stale interface of the first volume.
  EXPECT_EQ(fw_.VolumeCallsOf(0).size(), 1u);
  EXPECT_TRUE(fw_.VolumeCallsOf(1).empty());
  ASSERT_EQ(fw_.InstalledTables().size(), 1u);
  EXPECT_EQ(fw_.InstalledTables()[0].bytes, Fixed(table));
}

TEST_F(InstallerTest, InstallFailureIsAssertedFreedAndEndsTheLoop) {
  AddProtocols();
  auto first = MakeTable("OK01", 36, 0, 1);
  AddFileVolume(kBoard14TableFile, {Raw(first), Raw(MakeTable("FAIL", 36, 0, 2)), Raw(MakeTable("NEVR", 36, 0, 3))});
  // The first table goes in, the second is refused and the third must not be tried.
  fw_.FailCall("InstallAcpiTable", 2, EFI_OUT_OF_RESOURCES);

  // The failed install is asserted but not returned, so the caller sees success although two
  // tables are missing.
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(AssertTexts(), (std::vector<std::string>{"!EFI_ERROR (Status)"}));
  ASSERT_EQ(fw_.InstalledTables().size(), 1u);
  EXPECT_EQ(fw_.InstalledTables()[0].bytes, Fixed(first));
  // No third section is read; the failed table's buffer is still freed.
  EXPECT_EQ(fw_.CallCount("ReadSection"), 2u);
  const Log& log = fw_.CallLog();
  // The last three calls show the free coming after the failed install, with no further read
  // behind it.
  EXPECT_EQ(Log(log.end() - 3, log.end()), (Log{"ReadSection", "InstallAcpiTable", "FreePool"}));
  EXPECT_EQ(fw_.LivePoolBuffers(), 0u);
}

TEST(FixTableChecksum, SumsOnlyTheGivenSize) {
  std::vector<std::uint8_t> bytes(16, 0x11);
  FixTableChecksum(bytes.data(), 12);
  // With the checksum counted as 0, eleven bytes of 0x11 remain, which sum to 0xBB, so 0x45 is
  // expected. Summing all sixteen bytes would leave fifteen of them, 0xFF in total, and give 0x01.
  EXPECT_EQ(bytes[kChecksumOffset], static_cast<std::uint8_t>(0x100 - 11 * 0x11));
  EXPECT_EQ(bytes[12], 0x11);
}

}  // namespace
}  // namespace qv::test
