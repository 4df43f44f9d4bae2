// The emulator's firmware-volume reader over arbitrary volumes.
//
// Input: the volume. OpenVolume must accept it or name a field. For an
// accepted volume every file and every section (descending into the
// encapsulations EncapsulatedSections opens, to a fixed depth) is walked;
// each description must lie inside its container, the walks must move
// forward, and FindFile and FindSection must agree with the walk: the first
// valid file of each name before any error is what FindFile finds (or the
// replacement of a file marked for update), and for
// each leaf section type the walk counts N sections, so instance N-1 is
// found and instance N is not (for files that hold sections: valid, not
// RAW or PAD; FindSection finds nothing in the others). ASan sees every
// read outside the input.
#include <Formats/FirmwareVolume.h>
#include <Formats/VolumeWalk.h>

#include "Fuzz/Support/Finding.h"

#include <cstdint>
#include <cstring>

namespace {

using namespace qv::formats;

constexpr unsigned kMaxDepth = 8;
constexpr unsigned kMaxFiles = 4096;
constexpr unsigned kMaxSectionsPerArea = 4096;

bool Inside(const ByteSpan& inner, const ByteSpan& outer) {
  return inner.size == 0 || (inner.data >= outer.data && inner.size <= outer.size &&
                             static_cast<std::uint64_t>(inner.data - outer.data) <= outer.size - inner.size);
}

void CheckError(const Error& error) {
  FUZZ_CHECK(error.kind != ErrorKind::kNone, "an error without a kind");
  FUZZ_CHECK(error.field != nullptr && error.field[0] != '\0', "an error (%s) naming no field",
             ErrorKindName(error.kind));
  char text[160];
  std::size_t length = FormatError(error, text, sizeof text);
  FUZZ_CHECK(length < sizeof text && std::strlen(text) == length, "FormatError overran or miscounted");
}

struct LeafCounts {
  std::uint64_t byType[256] = {};
  bool clean = true;  // no error anywhere in the file's sections
};

void WalkSections(const SectionArea& area, unsigned depth, LeafCounts& counts) {
  SectionWalk walk;
  FfsSection section;
  std::uint64_t previous = 0;
  bool first = true;
  for (unsigned i = 0;; ++i) {
    FUZZ_CHECK(i < kMaxSectionsPerArea, "section walk does not end");
    Result<bool> more = NextSection(area, walk, section);
    if (!more) {
      CheckError(more.error());
      counts.clean = false;
      return;
    }
    if (!more.value()) {
      return;
    }
    FUZZ_CHECK(Inside(section.data, area.bytes), "section data at 0x%llx lies outside its area",
               static_cast<unsigned long long>(section.offset));
    FUZZ_CHECK(section.size >= section.headerSize && section.headerSize >= 4, "section size below its header");
    FUZZ_CHECK(first || section.offset > previous, "section walk did not move forward");
    first = false;
    previous = section.offset;

    Result<SectionArea> inner = EncapsulatedSections(section);
    if (inner) {
      FUZZ_CHECK(Inside(inner.value().bytes, section.data), "encapsulated sections lie outside their section");
      if (depth + 1 >= kMaxDepth) {
        counts.clean = false;  // deeper than walked here: FindSection may count more
        continue;
      }
      WalkSections(inner.value(), depth + 1, counts);
    } else {
      if (inner.error().kind != ErrorKind::kUnsupported) {
        CheckError(inner.error());
        counts.clean = false;
      }
      if (section.type != kSectionCompression && section.type != kSectionGuidDefined) {
        ++counts.byType[section.type];
      }
    }
  }
}

void CheckFindSection(const FfsFile& file, const LeafCounts& counts) {
  for (unsigned type = 0; type < 256; ++type) {
    if (type == kSectionCompression || type == kSectionGuidDefined) {
      continue;
    }
    std::uint64_t n = counts.byType[type];
    if (n != 0) {
      Result<FfsSection> last = FindSection(file, static_cast<std::uint8_t>(type), n - 1);
      FUZZ_CHECK(last.ok() && last.value().type == type, "FindSection misses instance %llu of type 0x%x",
                 static_cast<unsigned long long>(n - 1), type);
    }
    if (n != 0 || type == kSectionRaw) {
      Result<FfsSection> beyond = FindSection(file, static_cast<std::uint8_t>(type), n);
      FUZZ_CHECK(!beyond.ok() && beyond.error().kind == ErrorKind::kNotFound,
                 "FindSection finds instance %llu of type 0x%x, but the walk counts %llu",
                 static_cast<unsigned long long>(n), type, static_cast<unsigned long long>(n));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteSpan input = MakeSpan(data, size);
  Result<FirmwareVolume> opened = OpenVolume(input);
  if (!opened) {
    CheckError(opened.error());
    return 0;
  }
  const FirmwareVolume& volume = opened.value();
  FUZZ_CHECK(Inside(volume.bytes, input) && volume.bytes.size == volume.length, "volume bytes outside the input");
  FUZZ_CHECK(volume.blockCount <= kFvMaxBlockMapEntries, "%u block-map entries", volume.blockCount);

  FileWalk walk;
  FfsFile file;
  std::uint64_t previous = 0;
  for (unsigned i = 0;; ++i) {
    FUZZ_CHECK(i < kMaxFiles, "file walk does not end");
    Result<bool> more = NextFile(volume, walk, file);
    if (!more) {
      CheckError(more.error());
      break;
    }
    if (!more.value()) {
      break;
    }
    FUZZ_CHECK(Inside(file.data, volume.bytes), "file data at 0x%llx lies outside the volume",
               static_cast<unsigned long long>(file.offset));
    FUZZ_CHECK(i == 0 || file.offset > previous, "file walk did not move forward");
    FUZZ_CHECK(file.offset % kFfsFileAlignment == 0, "file at 0x%llx is not 8-byte aligned",
               static_cast<unsigned long long>(file.offset));
    previous = file.offset;

    if (file.state == FileState::kValid) {
      // A valid file of this name with no error before it: an earlier one,
      // or for a file marked for update, its replacement anywhere.
      // (For a marked file FindFile reads on, so an error after it counts too.)
      Result<FfsFile> found = FindFile(volume, file.name);
      FUZZ_CHECK((!found.ok() && file.markedForUpdate) ||
                     (found.ok() && found.value().name == file.name &&
                      (found.value().offset <= file.offset || (file.markedForUpdate && !found.value().markedForUpdate))),
                 "FindFile misses the file at 0x%llx", static_cast<unsigned long long>(file.offset));
    }

    if (!FileHoldsSections(file)) {
      // Raw, pad or not valid: the volume walk reads no sections of it.
      Result<FfsSection> none = FindSection(file, kSectionRaw, 0);
      FUZZ_CHECK(!none.ok() && none.error().kind == ErrorKind::kNotFound,
                 "FindSection reads sections of a file that holds none (type 0x%x)", file.type);
      continue;
    }
    LeafCounts counts;
    WalkSections(FileSections(file), 0, counts);
    if (counts.clean) {
      CheckFindSection(file, counts);
    }
  }
  return 0;
}
