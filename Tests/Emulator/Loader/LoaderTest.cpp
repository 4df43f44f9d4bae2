// Loading the driver image as a firmware loader does: at a base other than
// the preferred one, with every DIR64 relocation applied, and refusing
// files that are not loadable EFI images.
#include <Loader/ImageLoader.h>

#include <Firmware/FirmwareConfig.h>
#include <Scenario/Scenario.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace qv::emu {
namespace {

using ::testing::HasSubstr;

// Two 4 MiB load areas that abut without overlapping: A covers 0x400000 to 0x7FFFFF and B starts
// at 0x800000. Loading into B therefore leaves the copy in A intact, which the comparison of the
// two copies needs.
constexpr uint64_t kBaseA = 0x400000;
constexpr uint64_t kBaseB = 0x800000;
constexpr uint64_t kAreaSize = 0x400000;

// Read once per process and shared by const reference. Tests that alter the image write `auto file
// = Image()`, which copies it, so one test's damage does not reach the next.
const std::vector<uint8_t>& Image() {
  static const auto image = ReadInputFile(QV_IMAGE, InputKind::kImage);
  return image;
}

// The DOS header holds the PE header's offset in the 4 bytes at 0x3C. From that offset, + 4 is the
// COFF file header and + 24 (4 signature bytes, 20 of file header) the optional header. The file
// must still hold at least 0x40 bytes when this is called.
uint32_t PeOffset(const std::vector<uint8_t>& file) {
  uint32_t offset;
  std::memcpy(&offset, file.data() + 0x3C, 4);
  return offset;
}

TEST(LoaderTest, LoadsAtTheChosenBaseAndAppliesEveryRelocation) {
  BufferMemory memory(0x100000, 0x1000000);
  LoadedImageInfo a = LoadImage(Image(), "img.efi", memory, kBaseA, kBaseB, kAreaSize);
  EXPECT_EQ(a.base, kBaseA);
  EXPECT_NE(a.base, a.preferredBase);
  EXPECT_EQ(a.subsystem, 11);
  EXPECT_GT(a.relocations, 0u);
  EXPECT_GT(a.entry, a.base);
  EXPECT_LT(a.entry, a.base + a.size);
  EXPECT_EQ(memory.Load<uint16_t>(a.base), 0x5A4D);  // headers are loaded too

  // The same image loaded at another base differs exactly at the fix-ups,
  // each by the distance between the two bases.
  LoadedImageInfo b = LoadImage(Image(), "img.efi", memory, kBaseB, kBaseA, kAreaSize);
  ASSERT_EQ(b.base, kBaseB);
  auto atA = memory.ReadBytes(a.base, a.size);
  auto atB = memory.ReadBytes(b.base, b.size);
  uint64_t fixups = 0;
  for (uint64_t i = 0; i < a.size;) {
    if (atA[i] == atB[i]) {
      ++i;
      continue;
    }
    // The first differing byte is seldom the field's first. The bases differ by 0x400000, which
    // leaves the two lowest bytes equal: a field at 0x1000 first differs at 0x1002. The search
    // starts at 0xFFB and matches only at 0x1000, because any other start sees the distance
    // shifted by whole bytes.
    uint64_t start = i >= 7 ? i - 7 : 0;  // the field holding the first differing byte
    bool found = false;
    for (uint64_t s = start; s <= i && s + 8 <= a.size; ++s) {
      uint64_t va, vb;
      std::memcpy(&va, &atA[s], 8);
      std::memcpy(&vb, &atB[s], 8);
      if (vb - va == kBaseB - kBaseA) {
        ++fixups;
        // Continues after the whole field, so its remaining differing bytes are not counted as
        // another fix-up.
        i = s + 8;
        found = true;
        break;
      }
    }
    ASSERT_TRUE(found) << "byte " << i << " differs but is no relocated address";
  }
  // A relocation that was counted but not applied leaves both copies equal there, which the walk
  // passes over; only this count shows it.
  EXPECT_EQ(fixups, a.relocations);
}

TEST(LoaderTest, AnApplicationOrRuntimeDriverLoadsWithAWarningNamingItsSubsystem) {
  for (uint8_t subsystem : {10, 12}) {
    auto file = Image();
    // Subsystem is a 16-bit little-endian field at offset 68 of the optional header; values below
    // 256 need only its low byte.
    file[PeOffset(file) + 24 + 68] = subsystem;
    BufferMemory memory(0x100000, 0x1000000);
    LoadedImageInfo info = LoadImage(file, "img.efi", memory, kBaseA, kBaseB, kAreaSize);
    EXPECT_THAT(info.warning,
                HasSubstr(subsystem == 10 ? "Subsystem 10 (EFI application)" : "Subsystem 12 (EFI runtime driver)"));
  }
  BufferMemory memory(0x100000, 0x1000000);
  EXPECT_EQ(LoadImage(Image(), "img.efi", memory, kBaseA, kBaseB, kAreaSize).warning, "");
}

TEST(LoaderTest, NeverUsesThePreferredBase) {
  // The second candidate is taken only when the first equals the preferred base; otherwise the
  // first wins, as in the next line.
  EXPECT_EQ(ChooseLoadBase(0x400000, 0x400000, 0x800000), 0x800000u);
  EXPECT_EQ(ChooseLoadBase(0x140000000, 0x400000, 0x800000), 0x400000u);
}

// `apply` is a plain function pointer, so its lambdas cannot capture. `name` becomes part of the
// test's name and may hold only letters and digits.
struct Damage {
  const char* name;
  void (*apply)(std::vector<uint8_t>&);
  const char* message;
};

class BadImageTest : public ::testing::TestWithParam<Damage> {};

TEST_P(BadImageTest, IsOneLineOfBadInputNamingTheFile) {
  auto file = Image();
  GetParam().apply(file);
  BufferMemory memory(0x100000, 0x1000000);
  try {
    LoadImage(file, "img.efi", memory, kBaseA, kBaseB, kAreaSize);
    FAIL() << "accepted";
  } catch (const InputError& e) {
    std::string what = e.what();
    EXPECT_THAT(what, HasSubstr("img.efi: "));
    EXPECT_THAT(what, HasSubstr(GetParam().message));
    EXPECT_EQ(what.find('\n'), std::string::npos);
  }
}

// Offsets count from the PE signature: + 4 + 18 is Characteristics, and in the optional header (+
// 24) 32 is SectionAlignment, 56 SizeOfImage, 68 Subsystem and 108 the number of data directories
// (PE32+ layout).
INSTANTIATE_TEST_SUITE_P(
    Damages, BadImageTest,
    ::testing::Values(Damage{"Empty", [](std::vector<uint8_t>& f) { f.clear(); }, "truncated"},
                      Damage{"TruncatedHeaders", [](std::vector<uint8_t>& f) { f.resize(100); }, "truncated"},
                      Damage{"TruncatedSections", [](std::vector<uint8_t>& f) { f.resize(f.size() / 2); }, ""},
                      Damage{"NotMz", [](std::vector<uint8_t>& f) { f[0] = 'X'; }, "signature"},
                      Damage{"NotPe", [](std::vector<uint8_t>& f) { f[PeOffset(f)] = 'X'; }, "signature"},
                      Damage{"Machine386",
                             [](std::vector<uint8_t>& f) {
                               // Machine becomes 0x014C, low byte first: 32-bit x86.
                               f[PeOffset(f) + 4] = 0x4C;
                               f[PeOffset(f) + 5] = 0x01;
                             },
                             "achine"},
                      Damage{"WindowsSubsystem", [](std::vector<uint8_t>& f) { f[PeOffset(f) + 24 + 68] = 2; },
                             "Subsystem 2 (Windows GUI) is not an EFI image a DXE dispatcher loads"},
                      Damage{"RelocationsStripped", [](std::vector<uint8_t>& f) { f[PeOffset(f) + 4 + 18] |= 0x01; },
                             "ImageBase (marked IMAGE_FILE_RELOCS_STRIPPED) at offset"},
                      Damage{"NoDataDirectories",
                             [](std::vector<uint8_t>& f) { std::memset(&f[PeOffset(f) + 24 + 108], 0, 4); },
                             "ImageBase (no base relocation directory) at offset"},
                      Damage{"SectionAlignmentZero",
                             [](std::vector<uint8_t>& f) { std::memset(&f[PeOffset(f) + 24 + 32], 0, 4); },
                             "SectionAlignment at offset"},
                      Damage{"ImageTooLarge",
                             [](std::vector<uint8_t>& f) {
                               // 256 MiB, 64 times the 4 MiB area the test offers.
                               uint32_t size = 0x10000000;  // SizeOfImage
                               std::memcpy(&f[PeOffset(f) + 24 + 56], &size, 4);
                             },
                             ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::emu
