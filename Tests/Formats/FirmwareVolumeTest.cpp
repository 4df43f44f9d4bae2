/*
 * Builds firmware volumes from recipes, reads them back, and damages them to see how the reader
 * fails. A volume is opened first; files are then walked or found by name, and sections are found
 * in a file by type and instance. The malformed cases go through WalkEverything, which returns the
 * first error met. Damaged headers are mostly resealed, so that the checksum does not hide the
 * check under test, and a last test applies random damage and checks that every region returned
 * lies inside the input.
 */
#include <Formats/FirmwareVolume.h>
#include <Formats/VolumeWalkHost.h>

#include "VolumeFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qv::formats {
namespace {

using namespace qv::emu::testing;
using qv::emu::volume::BuildVolume;
using qv::emu::volume::FileRecipe;
using qv::emu::volume::SectionRecipe;
using qv::emu::volume::VolumeRecipe;

// The walk a run's pre-check makes: the first error, or none.
Error WalkEverything(const std::vector<uint8_t>& bytes) {
  Result<FirmwareVolume> volume = OpenVolume(Span(bytes));
  if (!volume) {
    return volume.error();
  }
  CheckOnly visitor;
  return CheckVolume(volume.value(), visitor).ErrorOrNone();
}

// Collects files until the walk ends or fails. The position is kept in walk between calls; an
// error is recorded as a test failure, and the files found so far are returned.
std::vector<FfsFile> AllFiles(const FirmwareVolume& volume) {
  std::vector<FfsFile> files;
  FileWalk walk;
  FfsFile file;
  for (;;) {
    Result<bool> more = NextFile(volume, walk, file);
    EXPECT_TRUE(more.ok()) << Describe(more.error());
    // An error has to be ruled out before value() is read.
    if (!more.ok() || !more.value()) {
      return files;
    }
    files.push_back(file);
  }
}

struct Layout {
  bool ffs3;
  bool erasePolarity;
};

// Runs the same round trip for both file system formats and both erase polarities.
class RoundTrip : public ::testing::TestWithParam<Layout> {};

TEST_P(RoundTrip, WrittenVolumeReadsBackFileBySectionInstance) {
  VolumeRecipe recipe = TwoBoardRecipe();
  recipe.ffs3 = GetParam().ffs3;
  recipe.erasePolarity = GetParam().erasePolarity;
  const std::vector<uint8_t> bytes = BuildVolume(recipe);

  Result<FirmwareVolume> opened = OpenVolume(Span(bytes));
  ASSERT_TRUE(opened.ok()) << Describe(opened.error());
  const FirmwareVolume& volume = opened.value();
  EXPECT_EQ(volume.ffs3, recipe.ffs3);
  EXPECT_EQ(volume.erasePolarity, recipe.erasePolarity);
  EXPECT_EQ(volume.length, bytes.size());
  ASSERT_EQ(volume.blockCount, 1u);
  // Widened to 64 bits before the product is taken. The single block map entry must cover the
  // whole volume.
  EXPECT_EQ(uint64_t{volume.blocks[0].count} * volume.blocks[0].length, bytes.size());

  const std::vector<FfsFile> files = AllFiles(volume);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, kBoard14File);
  EXPECT_EQ(files[1].name, kBoard15File);
  for (const FfsFile& file : files) {
    EXPECT_EQ(file.state, FileState::kValid);
    EXPECT_EQ(file.type, kFileTypeFreeform);
    // Files start at multiples of 8 in the volume, and the sections checked below at multiples of
    // 4.
    EXPECT_EQ(file.offset % 8, 0u);
  }

  Result<FfsFile> board14 = FindFile(volume, kBoard14File);
  ASSERT_TRUE(board14.ok());
  const char* expected[] = {"alpha", "beta", "gamma"};
  for (uint64_t i = 0; i < 3; ++i) {
    // The instance counts only sections of the type asked for, so the user interface section among
    // the raw ones does not shift it.
    Result<FfsSection> raw = FindSection(board14.value(), kSectionRaw, i);
    ASSERT_TRUE(raw.ok()) << i << ": " << Describe(raw.error());
    EXPECT_EQ(Text(raw.value().data), expected[i]);
    EXPECT_EQ(raw.value().offset % 4, 0u);
  }
  // Asking one past the last instance is reported as not found, which callers can tell apart from
  // a damaged file.
  Result<FfsSection> past = FindSection(board14.value(), kSectionRaw, 3);
  EXPECT_EQ(ErrorOf(past).kind, ErrorKind::kNotFound);
  Result<FfsSection> ui = FindSection(board14.value(), kSectionUserInterface, 0);
  ASSERT_TRUE(ui.ok());
  EXPECT_EQ(std::vector<uint8_t>(ui.value().data.data, ui.value().data.data + ui.value().data.size),
            emu::volume::UserInterfaceBody("Tables"));

  Result<FfsFile> board15 = FindFile(volume, kBoard15File);
  ASSERT_TRUE(board15.ok());
  EXPECT_EQ(Text(ValueOf(FindSection(board15.value(), kSectionRaw, 0)).data), "delta");
  EXPECT_EQ(ErrorOf(FindFile(volume, kOtherFile)).kind, ErrorKind::kNotFound);
}

INSTANTIATE_TEST_SUITE_P(Layouts, RoundTrip,
                         ::testing::Values(Layout{false, true}, Layout{false, false}, Layout{true, true},
                                           Layout{true, false}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so the two
                           // flags are spelled out, as in Ffs3ErasedOnes.
                           return std::string(info.param.ffs3 ? "Ffs3" : "Ffs2") +
                                  (info.param.erasePolarity ? "ErasedOnes" : "ErasedZeros");
                         });

TEST(LargeFiles, SixteenMebibyteSectionUsesExtendedHeadersInFfs3AndIsRefusedInFfs2) {
  VolumeRecipe recipe;
  recipe.ffs3 = true;
  recipe.blockSize = 0x10000;
  FileRecipe file;
  file.name = kOtherFile;
  // The body is 0x1000000 bytes, one more than the largest 24-bit number, so neither the section's
  // nor the file's ordinary Size field can hold it.
  SectionRecipe big{kSectionRaw, std::vector<uint8_t>(0x1000000, 0x5A)};
  // The last byte differs from the filling, so the check on it shows that the data ends where it
  // should and is not shifted.
  big.body.back() = 0xA5;
  file.sections = {big, Raw("after")};
  recipe.files = {file};
  const std::vector<uint8_t> bytes = BuildVolume(recipe);

  Result<FirmwareVolume> volume = OpenVolume(Span(bytes));
  ASSERT_TRUE(volume.ok()) << Describe(volume.error());
  Result<FfsFile> found = FindFile(volume.value(), kOtherFile);
  ASSERT_TRUE(found.ok()) << Describe(found.error());
  EXPECT_TRUE(found.value().largeHeader);
  EXPECT_EQ(found.value().headerSize, kFfsFileHeader2Size);
  EXPECT_GT(found.value().size, uint64_t{kFfsMaxSmallFileSize});
  Result<FfsSection> raw = FindSection(found.value(), kSectionRaw, 0);
  ASSERT_TRUE(raw.ok());
  // The 4 bytes of the common section header and the 4 of the extended size.
  EXPECT_EQ(raw.value().headerSize, 8u);
  EXPECT_EQ(raw.value().data.size, 0x1000000u);
  EXPECT_EQ(raw.value().data.data[raw.value().data.size - 1], 0xA5);
  // The section behind the large one is found only if the walk steps by the extended size.
  EXPECT_EQ(Text(ValueOf(FindSection(found.value(), kSectionRaw, 1)).data), "after");

  // The same recipe without FFS3 has no header that could hold the size, so the volume is refused
  // while it is being built.
  recipe.ffs3 = false;
  EXPECT_THROW(BuildVolume(recipe), emu::volume::VolumeError);
}

// Offsets of each file in the volume, from a clean walk.
std::vector<size_t> FileOffsets(const std::vector<uint8_t>& bytes) {
  std::vector<size_t> offsets;
  // Pad files are not listed by the walk, so an index in the result is not always an index in the
  // recipe.
  for (const FfsFile& file : AllFiles(ValueOf(OpenVolume(Span(bytes))))) {
    offsets.push_back(file.offset);
  }
  return offsets;
}

TEST(FileStates, PadFilesAreSkippedDeletedFilesListedButNotFoundAndFixedChecksumsAccepted) {
  VolumeRecipe recipe;
  FileRecipe pad;
  pad.name = kOtherFile;
  pad.type = kFileTypePad;
  pad.sections = {Raw("padding")};
  FileRecipe old;
  old.name = kBoard14File;
  old.sections = {Raw("old")};
  // Both copies share one name, so a search by name has to choose between them by state.
  FileRecipe current = old;
  current.sections = {Raw("new")};
  // Without a checksum over the data the file carries a fixed value in that field, and the reader
  // must accept it.
  current.dataChecksum = false;
  recipe.files = {pad, old, current};
  std::vector<uint8_t> bytes = BuildVolume(recipe);

  // Mark the older copy deleted: State is outside both checksums. With
  // erase polarity 1, set bits are stored as 0.
  const std::vector<size_t> before = FileOffsets(bytes);
  // The write below relies on before[0] being the older copy. If the pad file were listed, its
  // state would be changed instead.
  ASSERT_EQ(before.size(), 2u) << "the pad file is not listed";
  // State is the last byte, at offset 23, of the 24-byte file header.
  bytes[before[0] + 23] =
      static_cast<uint8_t>(~(kFileHeaderConstruction | kFileHeaderValid | kFileDataValid | kFileDeleted));

  Result<FirmwareVolume> volume = OpenVolume(Span(bytes));
  ASSERT_TRUE(volume.ok());
  const std::vector<FfsFile> files = AllFiles(volume.value());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].state, FileState::kDeleted);
  EXPECT_EQ(files[1].state, FileState::kValid);
  // The deleted copy comes first and has the same name; the search must pass over it and return
  // the second one.
  Result<FfsFile> found = FindFile(volume.value(), kBoard14File);
  ASSERT_TRUE(found.ok()) << Describe(found.error());
  EXPECT_EQ(found.value().offset, before[1]);
  EXPECT_EQ(Text(ValueOf(FindSection(found.value(), kSectionRaw, 0)).data), "new");
}

TEST(Encapsulation, InstancesCountDepthFirstThroughSectionsThatNeedNoProcessing) {
  // Placed between two raw sections inside the compression section, to show that another type does
  // not advance the count of raw ones.
  const SectionRecipe ui{kSectionUserInterface, emu::volume::UserInterfaceBody("x")};
  FileRecipe file;
  file.name = kOtherFile;
  // The walk enters compression type 0 and the GUID-defined section with attribute 0x0002, as
  // their content can be read as it stands. It does not enter compression type 1 or attribute
  // 0x0001, which need processing. Raw instances 0 to 4 are therefore a, b, c, d and e, while
  // "packed" and "signed" are never counted.
  file.sections = {
      Raw("a"),
      SectionRecipe{kSectionCompression, CompressionBody(0, {Raw("b"), ui, Raw("c")})},
      SectionRecipe{kSectionCompression, CompressionBody(1, {Raw("packed")})},
      SectionRecipe{kSectionGuidDefined, GuidDefinedBody(0x0001, {Raw("signed")})},
      SectionRecipe{kSectionGuidDefined, GuidDefinedBody(0x0002, {Raw("d")})},
      Raw("e"),
  };
  VolumeRecipe recipe;
  recipe.files = {file};
  const std::vector<uint8_t> bytes = BuildVolume(recipe);
  Result<FirmwareVolume> volume = OpenVolume(Span(bytes));
  ASSERT_TRUE(volume.ok());
  Result<FfsFile> found = FindFile(volume.value(), kOtherFile);
  ASSERT_TRUE(found.ok());

  const char* expected[] = {"a", "b", "c", "d", "e"};
  for (uint64_t i = 0; i < 5; ++i) {
    Result<FfsSection> raw = FindSection(found.value(), kSectionRaw, i);
    ASSERT_TRUE(raw.ok()) << i << ": " << Describe(raw.error());
    EXPECT_EQ(Text(raw.value().data), expected[i]);
  }
  EXPECT_EQ(ErrorOf(FindSection(found.value(), kSectionRaw, 5)).kind, ErrorKind::kNotFound);
  // The encapsulating sections count as instances themselves, including the one that is not
  // entered: instance 0 has attribute 0x0001 and instance 1 has 0x0002.
  EXPECT_TRUE(FindSection(found.value(), kSectionGuidDefined, 1).ok());
  EXPECT_TRUE(FindSection(found.value(), kSectionUserInterface, 0).ok());
}

struct Malformation {
  const char* name;
  // Damages a fresh copy of the clean volume in place.
  std::function<void(std::vector<uint8_t>&)> apply;
  ErrorKind kind;
  // Compared as a whole with the field named in the error.
  const char* field;
  bool ffs3 = false;  // damage the same layout as an FFS3 volume
};

TEST(MalformedVolumes, AreErrorsNamingTheField) {
  // Layout of TwoBoardRecipe: header 0x48; board 14's file at 0x48 (data at
  // 0x60, first section "alpha" at 0x60); board 15's file at 0x98.
  constexpr size_t kFile = 0x48;
  constexpr size_t kSection = 0x60;
  // The first file's data starts at 0x60 and is 49 bytes long, so it ends at 0x91; the next
  // multiple of 8 is 0x98.
  constexpr size_t kSecondFile = 0x98;
  const std::vector<uint8_t> clean = BuildVolume(TwoBoardRecipe());
  // Every case below writes at fixed offsets. If the recipe or the builder changes the layout, the
  // test stops here and does not damage the wrong bytes.
  ASSERT_EQ(FileOffsets(clean), (std::vector<size_t>{kFile, kSecondFile}));
  VolumeRecipe ffs3 = TwoBoardRecipe();
  ffs3.ffs3 = true;
  const std::vector<uint8_t> clean3 = BuildVolume(ffs3);
  ASSERT_EQ(FileOffsets(clean3), (std::vector<size_t>{kFile, kSecondFile}));

  const Malformation cases[] = {
      {"bad signature", [](auto& v) { v[0x28] = 'X'; }, ErrorKind::kBadSignature, "Signature"},
      {"bad header checksum", [](auto& v) { v[0x32] ^= 1; }, ErrorKind::kBadChecksum, "Checksum"},
      {"volume shorter than FvLength", [](auto& v) { v.resize(v.size() - 1); }, ErrorKind::kTruncated, "FvLength"},
      {"shorter than a volume header", [](auto& v) { v.resize(0x30); }, ErrorKind::kTruncated, "volume header"},
      {"revision 1",
       [](auto& v) {
         v[0x37] = 1;
         // The changed byte breaks the header checksum. Resealing mends it, so the walk gets as
         // far as the revision.
         ResealVolumeHeader(v);
       },
       ErrorKind::kUnsupported, "Revision"},
      {"unknown file system",
       [](auto& v) {
         v[0x10] ^= 0xFF;
         ResealVolumeHeader(v);
       },
       ErrorKind::kUnsupported, "FileSystemGuid"},
      {"block map short of FvLength",
       [](auto& v) {
         // An entry with zero count and zero length ends the block map, so the map holds no blocks
         // at all and cannot add up to FvLength.
         Put32(v, 0x38, 0);
         Put32(v, 0x3C, 0);
         ResealVolumeHeader(v);
       },
       ErrorKind::kBadValue, "BlockMap (blocks in total)"},
      {"odd HeaderLength", [](auto& v) { Put16(v, 0x30, 0x47); }, ErrorKind::kMisaligned, "HeaderLength"},
      {"file header checksum", [](auto& v) { v[kFile + 16] ^= 1; }, ErrorKind::kBadChecksum, "IntegrityCheck.Header"},
      {"file data checksum", [](auto& v) { v[kSection + 4] ^= 1; }, ErrorKind::kBadChecksum, "IntegrityCheck.File"},
      {"unsummed file without 0xAA",
       [](auto& v) {
         // Byte 19 holds the attributes and byte 17 the file checksum. With the checksum attribute
         // cleared, only the fixed value 0xAA is accepted there.
         v[kFile + 19] &= ~kFfsAttribChecksum;
         v[kFile + 17] = 0x55;
         ResealFile(v, kFile);
       },
       ErrorKind::kBadChecksum, "IntegrityCheck.File (no FFS_ATTRIB_CHECKSUM)"},
      {"file size beyond volume",
       [](auto& v) {
         Put24(v, kSecondFile + 20, 0x2000);
         ResealFile(v, kSecondFile);
       },
       ErrorKind::kOutOfBounds, "file Size"},
      {"file size below its header",
       [](auto& v) {
         // A size of 8 cannot even hold the file's own 24-byte header.
         Put24(v, kFile + 20, 8);
         ResealFile(v, kFile);
       },
       ErrorKind::kBadValue, "file Size"},
      {"file header cut by the volume end",
       [](auto& v) {
         // Stretch board 15's file, as a raw file, so the next header starts
         // 16 bytes before the end.
         v[kSecondFile + 18] = kFileTypeRaw;
         // The size makes the file end 16 bytes before the end of the volume, where a 24-byte
         // header no longer fits. A raw file has no sections, so the bytes it now covers are not
         // read as sections.
         Put24(v, kSecondFile + 20, static_cast<uint32_t>(v.size() - 16 - kSecondFile));
         // A byte that is not in the erased state, so the rest is taken for the start of a file
         // header and not for free space.
         v[v.size() - 16] = 0x00;
         ResealFile(v, kSecondFile);
       },
       ErrorKind::kTruncated, "file header"},
      {"large file in an FFS2 volume",
       [](auto& v) {
         v[kFile + 19] |= kFfsAttribLargeFile;
         ResealFile(v, kFile);
       },
       ErrorKind::kUnsupported, "file Attributes (large file outside FFS3)"},
      {"large file whose ExtendedSize is below its 32-byte header",
       [](auto& v) {
         v[kFile + 19] |= kFfsAttribLargeFile;
         // ExtendedSize follows the 24 bytes of the ordinary header. The value 28 would pass a
         // check against those 24 bytes, but not one against the 32 bytes of a large file's
         // header.
         Put64(v, kFile + 24, 28);
         ResealFile(v, kFile);
       },
       ErrorKind::kBadValue, "ExtendedSize", true},
      {"section size beyond file",
       [](auto& v) {
         // 0x100 is 256 bytes, while the file has only 49 bytes of data.
         Put24(v, kSection, 0x100);
         ResealFile(v, kFile);
       },
       ErrorKind::kOutOfBounds, "section Size"},
      {"later section's size beyond what follows it, though not beyond the file",
       [](auto& v) {
         // The user-interface section at 12 of the 49 data bytes: 40 fit the
         // file's data but not the 37 bytes from there on.
         Put24(v, kSection + 12, 40);
         ResealFile(v, kFile);
       },
       ErrorKind::kOutOfBounds, "section Size"},
      {"zero-size section",
       [](auto& v) {
         // A walk that accepted size 0 would stay at the same section and never end.
         Put24(v, kSection, 0);
         ResealFile(v, kFile);
       },
       ErrorKind::kBadValue, "section Size"},
  };
  for (const Malformation& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an undamaged copy, so damage does not add up from case to case.
    std::vector<uint8_t> bad = c.ffs3 ? clean3 : clean;
    c.apply(bad);
    const Error error = WalkEverything(bad);
    EXPECT_EQ(error.kind, c.kind) << Describe(error);
    EXPECT_STREQ(error.field, c.field);
  }
}

// Random damage to the structured part of a volume: whatever the reader
// returns must lie inside what it was given.
TEST(MalformedVolumes, RandomDamageNeverYieldsRegionsOutsideTheInput) {
  const std::vector<uint8_t> clean = BuildVolume(TwoBoardRecipe());
  // A fixed start value makes every run apply the same damage, so a failing round can be repeated.
  // It must not be 0, because the shifts and exclusive ors below would then give 0 forever.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  int reachedFiles = 0;
  for (int round = 0; round < 4000; ++round) {
    std::vector<uint8_t> bytes = clean;
    const int flips = 1 + static_cast<int>(next() % 3);
    for (int i = 0; i < flips; ++i) {
      // The first 0xC0 bytes hold the volume header, the whole first file, and the second file's
      // header with the first 16 bytes of its data.
      bytes[next() % 0xC0] = static_cast<uint8_t>(next());
    }
    // Half of the rounds reseal the volume header, and half, drawn separately, the first file.
    // Without this, checksums would stop most damaged volumes before the later checks run.
    if (next() % 2 == 0) {
      ResealVolumeHeader(bytes);
    }
    if (next() % 2 == 0) {
      ResealFile(bytes, 0x48);
    }
    const uint8_t* begin = bytes.data();
    const uint8_t* end = bytes.data() + bytes.size();
    auto inside = [&](const ByteSpan& span) {
      // The size is compared with the bytes left after span.data, not added to the pointer, as a
      // huge size could wrap the sum. The order matters: end - span.data is taken only once the
      // pointer is known to be within the input. An empty span at the very end is allowed.
      return span.data >= begin && span.data <= end && span.size <= static_cast<uint64_t>(end - span.data);
    };
    Result<FirmwareVolume> volume = OpenVolume(Span(bytes));
    // Refusing a damaged volume is a valid outcome; only what the reader does return is checked.
    if (!volume) {
      continue;
    }
    ASSERT_TRUE(inside(volume.value().bytes));
    FileWalk walk;
    FfsFile file;
    // Bounds the walk, so a damaged volume cannot keep the test running without end. The clean
    // volume has two files.
    for (int guard = 0; guard < 64; ++guard) {
      Result<bool> more = NextFile(volume.value(), walk, file);
      if (!more || !more.value()) {
        break;
      }
      ++reachedFiles;
      ASSERT_TRUE(inside(file.data)) << "round " << round;
      ASSERT_LE(file.offset + file.size, volume.value().length);
      SectionWalk inner;
      FfsSection section;
      for (int count = 0; count < 64; ++count) {
        Result<bool> s = NextSection(FileSections(file), inner, section);
        if (!s || !s.value()) {
          break;
        }
        ASSERT_TRUE(inside(section.data)) << "round " << round;
        // Stricter than the check before it: the section must end within its own file and not
        // merely within the input.
        ASSERT_LE(section.data.data + section.data.size, file.data.data + file.data.size);
      }
    }
  }
  // If nearly every volume were refused at opening, the checks above would hold without having
  // run, so a minimum of files seen is required.
  EXPECT_GT(reachedFiles, 100) << "damage too heavy to exercise the file walk";
}

}  // namespace
}  // namespace qv::formats
