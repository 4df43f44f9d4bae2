#include <Formats/PeImage.h>

#include "ResultOf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace qv::formats {
namespace {

constexpr uint64_t kMarker = 0x51564D41524B4552ull;  // see Fixtures/TinyImage.cpp

std::vector<uint8_t> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ByteSpan Span(const std::vector<uint8_t>& bytes) { return MakeSpan(bytes.data(), bytes.size()); }

uint32_t Get32(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}
void Set16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) { std::memcpy(bytes.data() + at, &value, 2); }
void Set32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) { std::memcpy(bytes.data() + at, &value, 4); }

class TinyImage : public ::testing::Test {
 protected:
  void SetUp() override {
    file = ReadFile(QV_TINY_IMAGE);
    ASSERT_GT(file.size(), 0x200u) << "fixture " << QV_TINY_IMAGE << " missing";
    Result<PeImage> parsed = ParsePe(Span(file));
    ASSERT_TRUE(parsed.ok()) << Describe(parsed.error());
    image = std::make_unique<PeImage>(parsed.value());
    coff = Get32(file, 0x3C) + 4;
    optional = coff + 20;
  }

  static std::string Describe(const Error& error) {
    char text[160];
    FormatError(error, text, sizeof text);
    return text;
  }

  // File offset of an RVA that lies in a section's raw data.
  size_t FileOffsetOf(uint32_t rva) const {
    const PeSection* section = image->SectionAt(rva);
    EXPECT_NE(section, nullptr);
    return section->rawOffset + (rva - section->virtualAddress);
  }

  std::vector<uint8_t> file;
  std::unique_ptr<PeImage> image;
  size_t coff = 0;
  size_t optional = 0;
};

TEST_F(TinyImage, HeadersDescribeAnX64BootServiceDriverWithRelocations) {
  EXPECT_EQ(image->machine, kPeMachineX64);
  EXPECT_EQ(image->magic, kPe32PlusMagic);
  EXPECT_EQ(image->subsystem, kPeSubsystemEfiBootServiceDriver);
  EXPECT_GE(image->sectionCount, 2u);
  EXPECT_GT(image->baseRelocation.size, 0u);
  const PeSection* entry = image->SectionAt(image->addressOfEntryPoint);
  ASSERT_NE(entry, nullptr);
  EXPECT_NE(entry->characteristics & kPeSectionExecute, 0u) << entry->name;
}

TEST_F(TinyImage, LoadCopiesSectionsAndRelocatesPointersToTheNewBase) {
  const uint64_t base = 0x0000000120000000ull;
  std::vector<uint8_t> loaded(image->sizeOfImage + 64, 0xCC);
  Result<PeLoadInfo> info = LoadPe(*image, Span(file), loaded.data(), loaded.size(), base);
  ASSERT_TRUE(info.ok()) << Describe(info.error());
  EXPECT_EQ(info.value().entryPoint, base + image->addressOfEntryPoint);
  EXPECT_GE(info.value().relocationsApplied, 2u);
  EXPECT_EQ(loaded[image->sizeOfImage], 0xCC) << "wrote past SizeOfImage";

  // The record's self pointer and entry pointer now point into the new base.
  size_t at = 0;
  for (; at + 24 <= image->sizeOfImage; at += 8) {
    uint64_t word;
    std::memcpy(&word, loaded.data() + at, 8);
    if (word == kMarker) {
      break;
    }
  }
  ASSERT_LT(at + 24, size_t{image->sizeOfImage}) << "marker not found in the loaded image";
  uint64_t self, entry;
  std::memcpy(&self, loaded.data() + at + 8, 8);
  std::memcpy(&entry, loaded.data() + at + 16, 8);
  EXPECT_EQ(self, base + at);
  EXPECT_EQ(entry, base + image->addressOfEntryPoint);
}

TEST_F(TinyImage, LoadRejectsADestinationSmallerThanTheImage) {
  std::vector<uint8_t> small(image->sizeOfImage - 1);
  Result<PeLoadInfo> info = LoadPe(*image, Span(file), small.data(), small.size(), 0x1000000);
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error().kind, ErrorKind::kBufferTooSmall);
}

struct Corruption {
  const char* name;
  std::function<void(std::vector<uint8_t>&, size_t coff, size_t opt, size_t sections)> apply;
  ErrorKind kind;
  const char* field;
};

TEST_F(TinyImage, MalformedHeadersAreErrorsNamingTheField) {
  const size_t sectionTable = optional + Get32(file, coff + 16) % 0x10000;
  const Corruption cases[] = {
      {"wrong DOS magic", [](auto& f, size_t, size_t, size_t) { f[0] = 'X'; }, ErrorKind::kBadSignature, "e_magic"},
      {"e_lfanew past the end", [](auto& f, size_t, size_t, size_t) { Set32(f, 0x3C, 0xFFFFFFF0u); },
       ErrorKind::kTruncated, "PE signature"},
      {"wrong PE signature", [](auto& f, size_t c, size_t, size_t) { f[c - 4] = 'N'; }, ErrorKind::kBadSignature,
       "PE signature"},
      {"wrong machine (i386)", [](auto& f, size_t c, size_t, size_t) { Set16(f, c, 0x014C); }, ErrorKind::kUnsupported,
       "Machine"},
      {"PE32 magic", [](auto& f, size_t, size_t o, size_t) { Set16(f, o, 0x010B); }, ErrorKind::kUnsupported, "Magic"},
      {"too many sections", [](auto& f, size_t c, size_t, size_t) { Set16(f, c + 2, 200); }, ErrorKind::kTooMany,
       "NumberOfSections"},
      {"optional header too small", [](auto& f, size_t c, size_t, size_t) { Set16(f, c + 16, 64); },
       ErrorKind::kBadValue, "SizeOfOptionalHeader"},
      {"17 data directories", [](auto& f, size_t, size_t o, size_t) { Set32(f, o + 108, 17); }, ErrorKind::kBadValue,
       "NumberOfRvaAndSizes"},
      {"headers larger than the file", [](auto& f, size_t, size_t o, size_t) { Set32(f, o + 60, 0x7FFFFFFF); },
       ErrorKind::kOutOfBounds, "SizeOfHeaders"},
      {"section raw data beyond the file",
       [](auto& f, size_t, size_t, size_t s) { Set32(f, s + 20, static_cast<uint32_t>(f.size())); },
       ErrorKind::kOutOfBounds, "PointerToRawData"},
      {"section raw size of 4 GiB", [](auto& f, size_t, size_t, size_t s) { Set32(f, s + 16, 0xFFFFFFFFu); },
       ErrorKind::kOutOfBounds, "SizeOfRawData"},
      {"section virtual size of 4 GiB", [](auto& f, size_t, size_t, size_t s) { Set32(f, s + 8, 0xFFFFFFFFu); },
       ErrorKind::kOutOfBounds, "VirtualSize"},
      {"section beyond SizeOfImage", [](auto& f, size_t, size_t, size_t s) { Set32(f, s + 12, 0x7FFFF000u); },
       ErrorKind::kOutOfBounds, "VirtualAddress"},
      {"entry outside every section", [](auto& f, size_t, size_t o, size_t) { Set32(f, o + 16, 0x7FFFFFF0u); },
       ErrorKind::kOutOfBounds, "AddressOfEntryPoint (in no section)"},
      {"relocation directory beyond the image",
       [](auto& f, size_t, size_t o, size_t) { Set32(f, o + 112 + 5 * 8, 0xFFFFFFF0u); }, ErrorKind::kOutOfBounds,
       "base relocation directory RVA"},
      {"section alignment of 0", [](auto& f, size_t, size_t o, size_t) { Set32(f, o + 32, 0); }, ErrorKind::kBadValue,
       "SectionAlignment"},
      {"odd file alignment", [](auto& f, size_t, size_t o, size_t) { Set32(f, o + 36, 33); }, ErrorKind::kBadValue,
       "FileAlignment (a power of two up to 64 KiB)"},
      {"section alignment below file alignment", [](auto& f, size_t, size_t o, size_t) { Set32(f, o + 32, 16); },
       ErrorKind::kBadValue, "SectionAlignment"},
      {"sub-page section alignment unlike the file's",
       [](auto& f, size_t, size_t o, size_t) { Set32(f, o + 32, 0x800); }, ErrorKind::kBadValue,
       "FileAlignment (equal to a SectionAlignment below the page size)"},
      {"SizeOfImage not a multiple of SectionAlignment",
       [](auto& f, size_t, size_t o, size_t) { Set32(f, o + 56, Get32(f, o + 56) + 1); }, ErrorKind::kMisaligned,
       "SizeOfImage"},
      {"section at a misaligned address",
       [](auto& f, size_t, size_t, size_t s) { Set32(f, s + 12, Get32(f, s + 12) + 0x10); }, ErrorKind::kMisaligned,
       "VirtualAddress"},
      {"second section overlapping the first",
       [](auto& f, size_t, size_t, size_t s) { Set32(f, s + 40 + 12, Get32(f, s + 12)); }, ErrorKind::kBadValue,
       "VirtualAddress (sections ascending, not overlapping)"},
      {"raw data at a misaligned file offset",
       [](auto& f, size_t, size_t, size_t s) { Set32(f, s + 20, Get32(f, s + 20) + 1); }, ErrorKind::kMisaligned,
       "PointerToRawData"},
      {"entry in a section that is not executable",
       [](auto& f, size_t, size_t, size_t s) { Set32(f, s + 36, Get32(f, s + 36) & ~kPeSectionExecute); },
       ErrorKind::kBadValue, "AddressOfEntryPoint (in a section without IMAGE_SCN_MEM_EXECUTE)"},
  };
  for (const Corruption& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bad = file;
    c.apply(bad, coff, optional, sectionTable);
    Result<PeImage> parsed = ParsePe(Span(bad));
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().kind, c.kind) << Describe(parsed.error());
    EXPECT_STREQ(parsed.error().field, c.field);
  }
}

// An image that cannot be relocated loads at its ImageBase or not at all.
TEST_F(TinyImage, ImagesWithoutRelocationsLoadOnlyAtTheirPreferredBase) {
  const struct {
    const char* name;
    std::function<void(std::vector<uint8_t>&, size_t coff, size_t opt)> apply;
    const char* field;
  } cases[] = {
      {"marked relocations-stripped", [](auto& f, size_t c, size_t) { f[c + 18] |= kPeFileRelocsStripped; },
       "ImageBase (marked IMAGE_FILE_RELOCS_STRIPPED)"},
      {"no data directories", [](auto& f, size_t, size_t o) { Set32(f, o + 108, 0); },
       "ImageBase (no base relocation directory)"},
      {"empty relocation directory", [](auto& f, size_t, size_t o) { Set32(f, o + 112 + 5 * 8 + 4, 0); },
       "ImageBase (no base relocation directory)"},
  };
  ASSERT_TRUE(PeRelocatable(*image));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bad = file;
    c.apply(bad, coff, optional);
    Result<PeImage> parsed = ParsePe(Span(bad));
    ASSERT_TRUE(parsed.ok()) << Describe(parsed.error());
    EXPECT_FALSE(PeRelocatable(parsed.value()));

    std::vector<uint8_t> loaded(parsed.value().sizeOfImage);
    Result<PeLoadInfo> moved = LoadPe(parsed.value(), Span(bad), loaded.data(), loaded.size(), 0x20000000);
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error().kind, ErrorKind::kNotRelocatable);
    EXPECT_STREQ(moved.error().field, c.field);
    EXPECT_EQ(moved.error().value, parsed.value().imageBase);
    Result<PeLoadInfo> inPlace = LoadPe(parsed.value(), Span(bad), loaded.data(), loaded.size(), parsed.value().imageBase);
    ASSERT_TRUE(inPlace.ok()) << Describe(inPlace.error());
    EXPECT_EQ(inPlace.value().relocationsApplied, 0u);

    EXPECT_EQ(ErrorOf(ChoosePeLoadBase(parsed.value(), 0x400000, 0x800000)).kind, ErrorKind::kNotRelocatable);
    Result<uint64_t> atHome = ChoosePeLoadBase(parsed.value(), 0x400000, parsed.value().imageBase);
    ASSERT_TRUE(atHome.ok());
    EXPECT_EQ(atHome.value(), parsed.value().imageBase);
  }
  EXPECT_EQ(ValueOf(ChoosePeLoadBase(*image, image->imageBase, 0x800000)), 0x800000u) << "moved to exercise relocations";
}

TEST(PeSubsystem, OnlyABootServiceDriverFitsWithoutAWord) {
  EXPECT_EQ(PeSubsystemFit(kPeSubsystemEfiBootServiceDriver), SubsystemFit::kDriver);
  EXPECT_EQ(PeSubsystemFit(kPeSubsystemEfiApplication), SubsystemFit::kLoadsWithWarning);
  EXPECT_EQ(PeSubsystemFit(kPeSubsystemEfiRuntimeDriver), SubsystemFit::kLoadsWithWarning);
  for (uint16_t other : {0, 1, 2, 3, 13, 16, 0xFFFF}) {
    EXPECT_EQ(PeSubsystemFit(other), SubsystemFit::kRefused) << other;
  }
  EXPECT_STREQ(PeSubsystemName(2), "Windows GUI");
  EXPECT_EQ(PeSubsystemName(0xFFFF), nullptr);
}

TEST_F(TinyImage, EveryTruncationIsAnErrorNotACrash) {
  for (size_t size = 0; size < file.size(); ++size) {
    std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
    Result<PeImage> parsed = ParsePe(Span(cut));
    EXPECT_FALSE(parsed.ok()) << "parsed a file cut to " << size << " bytes";
  }
}

TEST_F(TinyImage, RelocationOfAnUnknownTypeFailsTheLoad) {
  // First entry of the first block: type in the top 4 bits; 3 is HIGHLOW (32-bit).
  const size_t entry = FileOffsetOf(image->baseRelocation.rva) + 8;
  std::vector<uint8_t> bad = file;
  Set16(bad, entry, static_cast<uint16_t>((3u << 12) | ((bad[entry] | (bad[entry + 1] << 8)) & 0x0FFF)));
  Result<PeImage> parsed = ParsePe(Span(bad));
  ASSERT_TRUE(parsed.ok());
  std::vector<uint8_t> loaded(parsed.value().sizeOfImage);
  Result<PeLoadInfo> info = LoadPe(parsed.value(), Span(bad), loaded.data(), loaded.size(), 0x20000000);
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error().kind, ErrorKind::kUnsupported);
  EXPECT_STREQ(info.error().field, "relocation type");
  EXPECT_EQ(info.error().value, 3u);
}

TEST_F(TinyImage, RelocationBlockSizesThatBreakTheDirectoryFailTheLoad) {
  const size_t block = FileOffsetOf(image->baseRelocation.rva);
  for (uint32_t size : {0u, 7u, 9u, 0x7FFFFFF0u}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> bad = file;
    Set32(bad, block + 4, size);
    Result<PeImage> parsed = ParsePe(Span(bad));
    ASSERT_TRUE(parsed.ok());
    std::vector<uint8_t> loaded(parsed.value().sizeOfImage);
    Result<PeLoadInfo> info = LoadPe(parsed.value(), Span(bad), loaded.data(), loaded.size(), 0x20000000);
    ASSERT_FALSE(info.ok());
    EXPECT_STREQ(info.error().field, "relocation BlockSize");
  }
}

// The driver image as the build links it.
TEST(DriverImage, ParsesAndLoadsWithItsEntryInExecutableCode) {
  const std::vector<uint8_t> file = ReadFile(QV_DRIVER_IMAGE);
  if (file.empty()) {
    GTEST_SKIP() << QV_DRIVER_IMAGE << " is not built";
  }
  Result<PeImage> parsed = ParsePe(Span(file));
  ASSERT_TRUE(parsed.ok()) << parsed.error().field;
  const PeImage& image = parsed.value();
  EXPECT_EQ(image.subsystem, kPeSubsystemEfiBootServiceDriver);
  const PeSection* entry = image.SectionAt(image.addressOfEntryPoint);
  ASSERT_NE(entry, nullptr);
  EXPECT_NE(entry->characteristics & kPeSectionExecute, 0u);

  std::vector<uint8_t> loaded(image.sizeOfImage);
  Result<PeLoadInfo> info = LoadPe(image, Span(file), loaded.data(), loaded.size(), 0x7F000000);
  ASSERT_TRUE(info.ok()) << info.error().field;
  EXPECT_EQ(info.value().entryPoint, 0x7F000000u + image.addressOfEntryPoint);
  // Section bytes outside relocated words are the file's bytes.
  EXPECT_EQ(std::memcmp(loaded.data(), file.data(), image.sizeOfHeaders), 0);
}

}  // namespace
}  // namespace qv::formats
