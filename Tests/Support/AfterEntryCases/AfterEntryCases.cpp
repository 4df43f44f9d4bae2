#include <AfterEntryCases.h>

#include <Firmware/Status.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace qv::emu::after_entry_cases {

namespace {

const std::string kImages = QV_AFTER_ENTRY_IMAGES;
const std::string kShipped = "image = \"${build}/Quorvalin.efi\"\n";
const std::string kDefaultLevel = "image = \"" + kImages + "/Quorvalin-DefaultLevel.efi\"\n";
const std::string kFallbackLevel = "image = \"" + kImages + "/Quorvalin-FallbackLevel.efi\"\n";
const std::string kSample = "volumes = [\"${build}/Boards/sample.fv\"]\n";

std::string Call(const char* member, const char* args, const char* find = "locate") {
  return std::string("[[after_entry]]\nprotocol = \"DebugMask\"\nmember = \"") + member + "\"\nargs = " + args +
         "\nfind = \"" + find + "\"\n";
}

const std::string kGet = Call("GetDebugMask", R"(["this", "out"])");

AfterEntryOutcome Made(uint64_t index, uint64_t status, std::vector<uint64_t> cells = {}) {
  return AfterEntryOutcome{index, kEfiSuccess, true, status, std::move(cells)};
}

AfterEntryOutcome NotMade(uint64_t index, uint64_t lookup) { return AfterEntryOutcome{index, lookup, false, 0, {}}; }

}  // namespace

std::vector<Case> Cases() {
  return {
      // A non-zero build default settles the level before any HOB is read.
      {"BuildDefault",
       kDefaultLevel + kSample + kGet + "[configuration_tables]\nprint_level_hob = { value = 0x40 }\n", kEfiSuccess,
       0x80000042, {Made(0, kEfiSuccess, {0x80000042})}},
      // The HOB's upper 32 bits are not the level's; it wins over CMOS.
      {"Hob",
       kShipped + kSample + kGet + "[configuration_tables]\nprint_level_hob = { value = \"0xFFFFFFFF00000040\" }\n" +
           "[board]\ncmos_print_level = 0x80000042\n",
       kEfiSuccess, 0x40, {Made(0, kEfiSuccess, {0x40})}},
      {"Cmos", kShipped + kSample + kGet + "[board]\ncmos_print_level = 0x80000042\n", kEfiSuccess, 0x80000042,
       {Made(0, kEfiSuccess, {0x80000042})}},
      // Without configuration tables a valid fallback word wins over CMOS.
      {"FallbackWord",
       kFallbackLevel + kSample + kGet + "[configuration_tables]\npresent = false\n" +
           "[board]\ncmos_print_level = 0x80000042\n",
       kEfiSuccess, 0x40, {Made(0, kEfiSuccess, {0x40})}},
      // Bit 32 and 0x40 below it: the level is the low 32 bits, reported
      // zero-extended, on the image handle as through LocateProtocol.
      {"SetAboveBit31ThenGet",
       kShipped + kSample + Call("SetDebugMask", R"(["this", "0x100000040"])") + kGet +
           Call("GetDebugMask", R"(["this", "out"])", "image_handle") + "[board]\ncmos_print_level = 0x80000042\n",
       kEfiSuccess, 0x80000042, {Made(0, kEfiSuccess), Made(1, kEfiSuccess, {0x40}), Made(2, kEfiSuccess, {0x40})}},
      // A NULL out pointer: refused, nothing stored (page 0 is unmapped, so
      // a store would fault), the level unchanged.
      {"GetWithNullPointer",
       kShipped + kSample + Call("GetDebugMask", R"(["this", "null"])") + kGet +
           "[board]\ncmos_print_level = 0x80000042\n",
       kEfiSuccess, 0x80000042, {Made(0, kEfiInvalidParameter), Made(1, kEfiSuccess, {0x80000042})}},
      // No volume: the installer fails, the tear-down removes the protocol,
      // and a later driver finds nothing to call.
      {"AfterAFailedEntry",
       kShipped + kGet + Call("GetDebugMask", R"(["this", "out"])", "image_handle") +
           "[board]\ncmos_print_level = 0x80000042\n",
       kEfiNotFound, std::nullopt, {NotMade(0, kEfiNotFound), NotMade(1, kEfiUnsupported)}},
  };
}

const Case& CaseNamed(const std::string& name) {
  static const std::vector<Case> cases = Cases();
  for (const Case& c : cases) {
    if (c.name == name) return c;
  }
  throw std::logic_error("no after-entry case " + name);
}

void ExpectCase(const RunResult& r, const Case& c) {
  ASSERT_TRUE(r.status.has_value()) << r.stopMessage;
  EXPECT_EQ(r.stop, StopKind::Returned) << r.stopMessage;
  EXPECT_EQ(StatusName(*r.status), StatusName(c.entryStatus));
  ASSERT_EQ(r.debugMask.has_value(), c.debugMaskLevel.has_value());
  if (r.debugMask) {
    EXPECT_EQ(StatusName(r.debugMask->status), "EFI_SUCCESS");
    EXPECT_EQ(HexAddress(r.debugMask->level), HexAddress(*c.debugMaskLevel));
  }
  ASSERT_EQ(r.afterEntry.size(), c.outcomes.size());
  for (size_t i = 0; i < c.outcomes.size(); ++i) {
    const AfterEntryOutcome &got = r.afterEntry[i], &want = c.outcomes[i];
    SCOPED_TRACE("after-entry call " + std::to_string(i));
    EXPECT_EQ(StatusName(got.lookupStatus), StatusName(want.lookupStatus));
    EXPECT_EQ(got.made, want.made);
    EXPECT_EQ(StatusName(got.status), StatusName(want.status));
    EXPECT_EQ(got.outCells, want.outCells);
  }
  EXPECT_TRUE(r.poolLeaks.empty());
  EXPECT_FALSE(r.memoryFault);
}

}  // namespace qv::emu::after_entry_cases
