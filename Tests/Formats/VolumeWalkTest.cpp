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

constexpr size_t kFirstFile = 0x48;  // after a 0x48-byte volume header

std::vector<uint8_t> OneFile(std::vector<SectionRecipe> sections) {
  FileRecipe file;
  file.name = kOtherFile;
  file.sections = std::move(sections);
  VolumeRecipe recipe;
  recipe.files = {file};
  return BuildVolume(recipe);
}

Error Walk(const std::vector<uint8_t>& bytes) {
  Result<FirmwareVolume> volume = OpenVolume(Span(bytes));
  if (!volume) {
    return volume.error();
  }
  CheckOnly visitor;
  return CheckVolume(volume.value(), visitor).ErrorOrNone();
}

// What the firmware's ReadSection meets looking for RAW instance `instance`.
Error Read(const std::vector<uint8_t>& bytes, uint64_t instance) {
  Result<FirmwareVolume> volume = OpenVolume(Span(bytes));
  EXPECT_TRUE(volume.ok());
  Result<FfsFile> file = FindFile(volume.value(), kOtherFile);
  EXPECT_TRUE(file.ok()) << Describe(file.error());
  return FindSection(file.value(), kSectionRaw, instance).ErrorOrNone();
}

// Offset of the first GUID-defined section's DataOffset field.
size_t DataOffsetField(const std::vector<uint8_t>& bytes) {
  Result<FfsSection> guided = FindSection(ValueOf(FindFile(ValueOf(OpenVolume(Span(bytes))), kOtherFile)),
                                          kSectionGuidDefined, 0);
  EXPECT_TRUE(guided.ok()) << Describe(guided.error());
  return guided.value().offset + 4 + 16;
}

// Every malformed encapsulation the walk refuses is also what ReadSection
// meets when it looks past it: nothing the run can hit is left unchecked.
TEST(VolumeWalk, MalformedEncapsulationsAreErrorsOfTheWalkAndOfReadSection) {
  struct Case {
    const char* name;
    uint16_t attributes;
    std::function<void(std::vector<uint8_t>&, size_t dataOffsetAt)> damage;
    ErrorKind kind;
    const char* field;
    uint64_t value;
  };
  const Case cases[] = {
      {"DataOffset past the section", 0, [](auto& v, size_t at) { Put16(v, at, 0x100); }, ErrorKind::kOutOfBounds,
       "DataOffset", 0x100},
      {"DataOffset inside its own header", 0, [](auto& v, size_t at) { Put16(v, at, 4); }, ErrorKind::kBadValue,
       "DataOffset", 4},
      {"DataOffset inside the header, processing required", 0x0001, [](auto& v, size_t at) { Put16(v, at, 8); },
       ErrorKind::kBadValue, "DataOffset", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes =
        OneFile({Raw("a"), SectionRecipe{kSectionGuidDefined, GuidDefinedBody(c.attributes, {Raw("b")})}, Raw("c")});
    ASSERT_TRUE(Walk(bytes).ok());
    c.damage(bytes, DataOffsetField(bytes));
    ResealFile(bytes, kFirstFile);

    const Error walked = Walk(bytes);
    EXPECT_EQ(walked.kind, c.kind) << Describe(walked);
    EXPECT_STREQ(walked.field, c.field);
    EXPECT_EQ(walked.value, c.value);
    const Error read = Read(bytes, 1);
    EXPECT_EQ(Describe(read), Describe(walked));
    EXPECT_TRUE(Read(bytes, 0).ok()) << "the section before the damage still reads";
  }
}

TEST(VolumeWalk, GuidDefinedSectionTooShortForItsHeaderIsTruncated) {
  std::vector<uint8_t> bytes = OneFile({SectionRecipe{kSectionGuidDefined, Bytes("short")}});
  const Error walked = Walk(bytes);
  EXPECT_EQ(walked.kind, ErrorKind::kTruncated) << Describe(walked);
  EXPECT_STREQ(walked.field, "DataOffset");
}

SectionRecipe Nested(unsigned levels, const SectionRecipe& inner) {
  SectionRecipe section = inner;
  for (unsigned i = 0; i < levels; ++i) {
    section = SectionRecipe{kSectionGuidDefined, GuidDefinedBody(0, {section})};
  }
  return section;
}

TEST(VolumeWalk, OneNestingLimitForTheWalkAndReadSection) {
  const std::vector<uint8_t> deepest = OneFile({Nested(kMaxSectionNesting, Raw("deep"))});
  EXPECT_TRUE(Walk(deepest).ok()) << Describe(Walk(deepest));
  Result<FirmwareVolume> volume = OpenVolume(Span(deepest));
  Result<FfsSection> raw = FindSection(ValueOf(FindFile(ValueOf(volume), kOtherFile)), kSectionRaw, 0);
  ASSERT_TRUE(raw.ok()) << Describe(raw.error());
  EXPECT_EQ(Text(raw.value().data), "deep");

  const std::vector<uint8_t> tooDeep = OneFile({Nested(kMaxSectionNesting + 1, Raw("deeper"))});
  const Error walked = Walk(tooDeep);
  EXPECT_EQ(walked.kind, ErrorKind::kTooMany) << Describe(walked);
  EXPECT_EQ(walked.value, kMaxSectionNesting + 1);
  EXPECT_EQ(walked.expected, kMaxSectionNesting);
  EXPECT_EQ(Describe(Read(tooDeep, 0)), Describe(walked));
}

TEST(VolumeWalk, TwoValidFilesOfOneNameAreADuplicateNamingBoth) {
  FileRecipe a;
  a.name = kOtherFile;
  a.sections = {Raw("one")};
  FileRecipe b = a;
  b.name = kBoard14File;
  FileRecipe c = a;
  c.sections = {Raw("two")};
  VolumeRecipe recipe;
  recipe.files = {a, b, c};
  std::vector<uint8_t> bytes = BuildVolume(recipe);

  Result<FirmwareVolume> volume = OpenVolume(Span(bytes));
  ASSERT_TRUE(volume.ok());
  std::vector<uint64_t> offsets;
  FileWalk files;
  FfsFile file;
  while (ValueOf(NextFile(volume.value(), files, file))) {
    offsets.push_back(file.offset);
  }
  ASSERT_EQ(offsets.size(), 3u);
  const Error walked = Walk(bytes);
  EXPECT_EQ(walked.kind, ErrorKind::kDuplicate) << Describe(walked);
  EXPECT_EQ(walked.offset, offsets[2]);
  EXPECT_EQ(walked.expected, offsets[0]);
  EXPECT_EQ(
      Describe(walked), "file Name at offset 0x" + [&] {
        char hex[128];
        std::snprintf(hex, sizeof hex, "%llx: stored 0x%x, also used at offset 0x%llx (duplicate)",
                      static_cast<unsigned long long>(offsets[2]), kOtherFile.data1,
                      static_cast<unsigned long long>(offsets[0]));
        return std::string(hex);
      }());

  // A deleted copy is not a second file of that name.
  bytes[offsets[0] + 23] =
      static_cast<uint8_t>(~(kFileHeaderConstruction | kFileHeaderValid | kFileDataValid | kFileDeleted));
  EXPECT_TRUE(Walk(bytes).ok()) << Describe(Walk(bytes));
}

// The states an update of a file passes through (mark the old file, write
// the new one, delete the old), each cut short: which file of the name is
// the file, and which pairs are still two files of one name.
TEST(VolumeWalk, AnUpdateCutShortLeavesOneFileOfItsName) {
  constexpr uint8_t kValid = kFileHeaderConstruction | kFileHeaderValid | kFileDataValid;
  constexpr uint8_t kMarked = kValid | kFileMarkedForUpdate;
  constexpr uint8_t kDeleted = kMarked | kFileDeleted;
  constexpr uint8_t kBuilding = kFileHeaderConstruction | kFileHeaderValid;
  const struct {
    const char* name;
    uint8_t first, second;  // state bits as set, of two files of one name
    int current;            // the file FindFile gives: 0, 1; -1: a duplicate
  } cases[] = {
      {"marked_alone_while_new_written", kMarked, kBuilding, 0},
      {"marked_then_new_valid", kMarked, kValid, 1},
      {"new_valid_before_marked", kValid, kMarked, 0},
      {"update_finished", kDeleted, kValid, 1},
      {"two_valid", kValid, kValid, -1},
      {"two_marked", kMarked, kMarked, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileRecipe file;
    file.name = kOtherFile;
    file.sections = {Raw("old")};
    FileRecipe update = file;
    update.sections = {Raw("new")};
    VolumeRecipe recipe;
    recipe.files = {file, update};
    std::vector<uint8_t> bytes = BuildVolume(recipe);
    Result<FirmwareVolume> volume = OpenVolume(Span(bytes));
    ASSERT_TRUE(volume.ok());
    std::vector<FfsFile> files(2);
    FileWalk walk;
    for (FfsFile& f : files) ASSERT_TRUE(ValueOf(NextFile(volume.value(), walk, f)));
    // Erased bits read 1 in this volume, so a state bit is set by clearing it.
    bytes[files[0].offset + 23] = static_cast<uint8_t>(~c.first);
    bytes[files[1].offset + 23] = static_cast<uint8_t>(~c.second);

    const Error walked = Walk(bytes);
    if (c.current < 0) {
      EXPECT_EQ(walked.kind, ErrorKind::kDuplicate) << Describe(walked);
      EXPECT_EQ(walked.offset, files[1].offset);
      continue;
    }
    ASSERT_TRUE(walked.ok()) << Describe(walked);
    Result<FfsFile> found = FindFile(volume.value(), kOtherFile);
    ASSERT_TRUE(found.ok()) << Describe(found.error());
    EXPECT_EQ(found.value().offset, files[c.current].offset);
    walk = FileWalk{};
    for (size_t i = 0; i < files.size(); ++i) {
      ASSERT_TRUE(ValueOf(NextFile(volume.value(), walk, files[i])));
      EXPECT_EQ(IsCurrentFile(volume.value(), files[i]), static_cast<int>(i) == c.current) << "file " << i;
    }
  }
}

// A visitor sees files, sections with their depth, and closed encapsulations,
// in volume order, and can end the walk.
TEST(VolumeWalk, VisitorSeesEverythingInOrderAndCanStop) {
  struct Recorder final : WalkVisitor {
    std::vector<std::string> seen;
    size_t stopAfter = SIZE_MAX;
    bool Keep() { return seen.size() < stopAfter; }
    bool OnFile(const FfsFile&) override {
      seen.push_back("file");
      return Keep();
    }
    bool OnSection(const FfsSection& s, unsigned depth) override {
      seen.push_back(std::to_string(s.type) + "@" + std::to_string(depth));
      return Keep();
    }
    bool OnClosed(const FfsSection&, unsigned, const Error& why) override {
      seen.push_back(std::string("closed:") + why.field);
      return Keep();
    }
  };
  const std::vector<uint8_t> bytes =
      OneFile({Raw("a"), SectionRecipe{kSectionCompression, CompressionBody(0, {Raw("b")})},
               SectionRecipe{kSectionCompression, CompressionBody(2, {Raw("packed")})}});
  Result<FirmwareVolume> volume = OpenVolume(Span(bytes));
  ASSERT_TRUE(volume.ok());
  Recorder all;
  Result<VolumeWalkEnd> end = CheckVolume(volume.value(), all);
  ASSERT_TRUE(end.ok()) << Describe(end.error());
  EXPECT_TRUE(end.value().complete);
  EXPECT_EQ(all.seen, (std::vector<std::string>{"file", "25@0", "1@0", "25@1", "1@0", "closed:CompressionType"}));

  Recorder some;
  some.stopAfter = 3;
  end = CheckVolume(volume.value(), some);
  ASSERT_TRUE(end.ok());
  EXPECT_FALSE(end.value().complete);
  EXPECT_EQ(some.seen.size(), 3u);
}

}  // namespace
}  // namespace qv::formats
