// The host's encoding of a scenario, read back by the firmware's decoder:
// one encoding on both machines, so both sides are tested together.
#include <Contract/ProtocolCatalogue.h>
#include <Contract/ServiceCatalogue.h>
#include <Firmware/ScenarioEncoder.h>
#include <Scenario.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace qv::firmware::test {
namespace {

using ::testing::HasSubstr;
namespace scenario = contract::scenario;
using contract::kDebugMaskProtocol;
using contract::kGetDebugMask;
using contract::kSetDebugMask;

// Starts from the default configuration and changes some settings, so the decoded scenario must
// show both the changed values and the untouched defaults: configDatabaseProtocol and
// configurationTables are never set here and must still arrive as true.
TEST(ScenarioRoundTripTest, EveryFirmwareSettingArrivesAsTheHostWroteIt) {
  emu::FirmwareConfig config;
  config.entryTpl = 8;
  config.systemTableRevision = 0x20046;
  config.acpiTableProtocol = false;
  config.hobList = false;
  config.otherGuidHobs.push_back({*emu::Guid::Parse("11111111-2222-3333-4455-66778899AABB"), {1, 2, 3}});
  config.printLevelHobValue = 0x80000042;
  config.printLevelHobCount = 2;
  // The host names a service by text, while the decoded failure holds an index into kServices; the
  // check below turns the index back into its name. The status has its top bit set and needs all
  // 64 bits to survive.
  config.failures.push_back({"ReadSection", 3, 0x8000000000000007ull});
  config.variables.push_back(
      {u"EFIDebug", *emu::Guid::Parse("59D1C24F-50F1-401A-B101-F33E0DAED443"), 7, {0x40, 0, 0, 0}});
  config.configDatabase[0x10] = 0xABCD;
  // The argument 0x100000040 does not fit 32 bits, so an encoding that cut argument values to 32
  // bits would arrive as 0x40 and fail the check.
  config.afterEntry.push_back({kDebugMaskProtocol, kSetDebugMask, scenario::Lookup::kImageHandle,
                               {{scenario::Argument::kThis, 0}, {scenario::Argument::kValue, 0x100000040ull}}});
  config.afterEntry.push_back({kDebugMaskProtocol, kGetDebugMask, scenario::Lookup::kLocateProtocol,
                               {{scenario::Argument::kThis, 0}, {scenario::Argument::kOutCell, 0}}});
  std::vector<uint8_t> image = {'M', 'Z', 1, 2};
  emu::FirmwareRunInputs in;
  in.platform = emu::FirmwarePlatform::kQemuQ35;
  in.config = &config;
  in.image = &image;
  in.imageBase = 0x1000000;
  in.imageStackTop = 0x2100000;
  in.cmosPrintLevel = 0x40;
  // The host keeps CMOS bytes as index and value pairs; they arrive flattened in that order, so
  // two entries become the four bytes 0x10, 0x22, 0x7F, 1.
  in.cmosBytes = {{0x10, 0x22}, {0x7F, 1}};
  // The second member asks for the guard before the allocation and arrives as kGuardBefore beside
  // kGuardsOn. The quarantine size is not given, so the decoder must report its default.
  in.guards = emu::GuardOptions{true, true};
  auto blob = emu::EncodeScenario(in);

  Scenario s;
  const char* error = nullptr;
  // An assertion and not an expectation, since the fields of s mean nothing after a failed decode;
  // the decoder's own message is printed in that case.
  ASSERT_TRUE(DecodeScenario(blob.data(), blob.size(), &s, &error)) << error;
  EXPECT_EQ(s.platform, contract::scenario::Platform::kQemuQ35);
  ASSERT_EQ(s.image.size, 4u);
  EXPECT_EQ(std::memcmp(s.image.data, image.data(), 4), 0);
  EXPECT_EQ(s.imageBase, 0x1000000u);
  EXPECT_EQ(s.imageStackTop, 0x2100000u);
  EXPECT_EQ(s.entryTpl, 8u);
  EXPECT_EQ(s.systemTableRevision, 0x20046u);
  EXPECT_FALSE(s.acpiTableProtocol);
  EXPECT_TRUE(s.configDatabaseProtocol);
  EXPECT_TRUE(s.configurationTables);
  EXPECT_FALSE(s.hobList);
  ASSERT_EQ(s.guidHobCount, 1u);
  EXPECT_EQ(s.guidHobs[0].data.size, 3u);
  EXPECT_EQ(s.guidHobs[0].name.Data1, 0x11111111u);
  EXPECT_EQ(s.printLevelHobValue, 0x80000042u);
  EXPECT_EQ(s.printLevelHobCount, 2u);
  ASSERT_EQ(s.failureCount, 1u);
  EXPECT_STREQ(contract::kServices[s.failures[0].service].name, "ReadSection");
  EXPECT_EQ(s.failures[0].call, 3u);
  EXPECT_EQ(s.failures[0].status, 0x8000000000000007ull);
  ASSERT_EQ(s.variableCount, 1u);
  // "EFIDebug" has eight characters, so the count leaves out any terminator.
  EXPECT_EQ(s.variables[0].nameChars, 8u);
  EXPECT_EQ(s.variables[0].name[0], u'E');
  EXPECT_EQ(s.variables[0].data.size, 4u);
  ASSERT_EQ(s.configEntryCount, 1u);
  EXPECT_EQ(s.configEntries[0].token, 0x10u);
  EXPECT_EQ(s.configEntries[0].value, 0xABCDu);
  EXPECT_TRUE(s.hasCmosPrintLevel);
  EXPECT_EQ(s.cmosPrintLevel, 0x40u);
  ASSERT_EQ(s.cmosBytes.size, 4u);
  EXPECT_EQ(std::vector<uint8_t>(s.cmosBytes.data, s.cmosBytes.data + 4), (std::vector<uint8_t>{0x10, 0x22, 0x7F, 1}));
  EXPECT_EQ(s.guards, contract::scenario::kGuardsOn | contract::scenario::kGuardBefore);
  ASSERT_EQ(s.afterEntryCount, 2u);
  EXPECT_EQ(s.afterEntry[0].member, kSetDebugMask);
  EXPECT_EQ(s.afterEntry[0].lookup, scenario::Lookup::kImageHandle);
  ASSERT_EQ(s.afterEntry[0].argumentCount, 2u);
  EXPECT_EQ(s.afterEntry[0].kinds[0], scenario::Argument::kThis);
  EXPECT_EQ(s.afterEntry[0].values[1], 0x100000040ull);
  EXPECT_EQ(s.afterEntry[1].member, kGetDebugMask);
  EXPECT_EQ(s.afterEntry[1].kinds[1], scenario::Argument::kOutCell);
  EXPECT_EQ(s.quarantineBytes, contract::scenario::kDefaultQuarantineBytes);

  // Decodes into the same s as before, so kGuardBefore from the first round must not linger. The
  // third member is the quarantine size, 4 << 20 = 4194304 bytes, and the fourth turns into
  // kGuardNoReuse.
  in.guards = emu::GuardOptions{true, false, 4u << 20, true};
  blob = emu::EncodeScenario(in);
  ASSERT_TRUE(DecodeScenario(blob.data(), blob.size(), &s, &error)) << error;
  EXPECT_EQ(s.guards, contract::scenario::kGuardsOn | contract::scenario::kGuardNoReuse);
  EXPECT_EQ(s.quarantineBytes, 4u << 20);

  // With the guards off, the request for a guard before is dropped too. As s still holds the flags
  // of the previous round, 0 is reached only if decoding resets them.
  in.guards = emu::GuardOptions{false, true};
  blob = emu::EncodeScenario(in);
  ASSERT_TRUE(DecodeScenario(blob.data(), blob.size(), &s, &error)) << error;
  EXPECT_EQ(s.guards, 0u) << "guards off: no record, nothing guarded";
}

// A dispatch run sends no image: the subject, the late producers and a
// load base per driver file instead.
TEST(ScenarioRoundTripTest, ADispatchRunArrivesWithItsPlan) {
  emu::FirmwareConfig config;
  config.dispatch = true;
  config.configDatabaseLate = true;
  std::vector<uint8_t> image = {'M', 'Z'};
  emu::FirmwareRunInputs in;
  in.config = &config;
  // The image is handed in here as well, yet it must arrive with size 0: in a dispatch run the
  // encoder leaves it out.
  in.image = &image;
  // The third base is 0, and it must still be counted and sent as an entry of its own, because the
  // position in the list is what ties a base to its driver file.
  in.dispatch = emu::DispatchPlan{1, contract::scenario::kProtocolConfigDatabase, {0x1000000, 0x1010000, 0}, {0x3000, 0x300, 0}};
  auto blob = emu::EncodeScenario(in);
  Scenario s;
  const char* error = nullptr;
  ASSERT_TRUE(DecodeScenario(blob.data(), blob.size(), &s, &error)) << error;
  EXPECT_TRUE(s.dispatch);
  EXPECT_EQ(s.image.size, 0u);
  EXPECT_EQ(s.dispatchSubject, 1u);
  EXPECT_EQ(s.lateProtocols, contract::scenario::kProtocolConfigDatabase);
  ASSERT_EQ(s.dispatchBaseCount, 3u);
  EXPECT_EQ(s.dispatchBases[1], 0x1010000u);
  EXPECT_EQ(s.dispatchBases[2], 0u);
}

// Each case breaks one rule in an otherwise default configuration, and the encoder must throw an
// InputError whose text contains the given message. An exception of another type is not caught
// here and fails the test.
TEST(ScenarioRoundTripTest, TheHostRefusesWhatTheFirmwareCannotTake) {
  std::vector<uint8_t> image = {'M', 'Z'};
  struct Case {
    const char* what;
    std::function<void(emu::FirmwareConfig&)> set;
    const char* message;
  };
  const Case cases[] = {
      {"unknown service",
       [](auto& c) {
         c.failures.push_back({"Teleport", 1, 1});
       },
       "\"Teleport\" is not a firmware service"},
      {"service without a status",
       [](auto& c) {
         // A real service is refused with the same message as an invented one when it has no
         // status to return, as no failure could be reported through it.
         c.failures.push_back({"CopyMem", 1, 1});
       },
       "\"CopyMem\" is not a firmware service"},
      {"entry TPL too high", [](auto& c) { c.entryTpl = 32; }, "above TPL_HIGH_LEVEL"},
      {"too many volumes", [](auto& c) { c.volumes.resize(9); }, "at most 8 volumes"},
      {"GUID HOB too long",
       [](auto& c) {
         // HobLength is a 16-bit field that also counts the 24 bytes of header and GUID: 0xFFF0 +
         // 24 = 65544, above the limit of 65535, although the data alone would fit.
         c.otherGuidHobs.push_back({{}, std::vector<uint8_t>(0xFFF0)});
       },
       "does not fit HobLength"},
      {"variable too large",
       [](auto& c) {
         // One byte over the limit of 1024, with a name of one character, so the data size alone
         // is the reason for the refusal.
         c.variables.push_back({u"V", {}, 7, std::vector<uint8_t>(1025)});
       },
       "at most 128 name characters and 1024 data bytes"},
      {"late producer without dispatch", [](auto& c) { c.acpiTableLate = true; }, "only in a dispatch run"},
      {"member beyond the protocol's",
       [](auto& c) {
         c.afterEntry.push_back({kDebugMaskProtocol, 2, scenario::Lookup::kLocateProtocol, {}});
       },
       "a call of no catalogued protocol member"},
      {"too many after-entry calls",
       [](auto& c) {
         // One call over the limit of 16. Every copy is a well-formed call, so the count must be
         // what is refused and not the content.
         c.afterEntry.resize(17, {kDebugMaskProtocol, kGetDebugMask, scenario::Lookup::kLocateProtocol,
                                  {{scenario::Argument::kThis, 0}, {scenario::Argument::kOutCell, 0}}});
       },
       "at most 16 after-entry calls"},
  };
  for (const auto& c : cases) {
    emu::FirmwareConfig config;
    c.set(config);
    emu::FirmwareRunInputs in;
    in.config = &config;
    in.image = &image;
    try {
      emu::EncodeScenario(in);
      // Reached only when the encoder did not throw.
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const emu::InputError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.what;
    }
  }
}

// Each case takes a good encoding and damages one place, so the expected message belongs to that
// damage alone. The lambdas hold good by reference and edit their own copy of it.
TEST(ScenarioRoundTripTest, TheFirmwareRefusesMalformedEncodings) {
  std::vector<uint8_t> image = {'M', 'Z'};
  emu::FirmwareConfig config;
  emu::FirmwareRunInputs in;
  in.config = &config;
  in.image = &image;
  const auto good = emu::EncodeScenario(in);
  struct Case {
    const char* what;
    std::function<std::vector<uint8_t>()> bytes;
    const char* error;
  };
  const Case cases[] = {
      {"shorter than its header", [&] { return std::vector<uint8_t>(good.begin(), good.begin() + 10); },
       "shorter than its header"},
      {"bad magic",
       [&] {
         auto b = good;
         b[0] ^= 1;
         return b;
       },
       "bad magic"},
      {"newer version",
       [&] {
         auto b = good;
         // The version begins at byte 8, right after the magic, which is left intact so that the
         // decoder gets as far as the version.
         b[8] = 9;
         return b;
       },
       "version"},
      {"cut short", [&] { return std::vector<uint8_t>(good.begin(), good.end() - 8); }, "longer than the bytes"},
      {"record past the end",
       [&] {
         auto b = good;
         // The first record starts at byte 24, after the header, and its length lies 4 bytes into
         // it. Two bytes of 0xFF make the length at least 65535, more than the encoding holds.
         b[24 + 4] = 0xFF;
         b[24 + 5] = 0xFF;
         return b;
       },
       "past the end"},
      {"unknown tag",
       [&] {
         auto b = good;
         // Replaces the first byte of the first record, its tag, with a value the decoder does not
         // know.
         b[24] = 0x7F;
         return b;
       },
       "unknown record"},
  };
  for (const auto& c : cases) {
    auto bytes = c.bytes();
    Scenario s;
    // Starts as empty text, so a decoder that set no message fails the match below, since every
    // expected message has characters in it.
    const char* error = "";
    EXPECT_FALSE(DecodeScenario(bytes.data(), bytes.size(), &s, &error)) << c.what;
    EXPECT_THAT(error, HasSubstr(c.error)) << c.what;
  }
}

}  // namespace
}  // namespace qv::firmware::test
