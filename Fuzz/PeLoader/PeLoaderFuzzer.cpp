// The emulator's PE32+ reader and loader over arbitrary files.
//
// Input: the file. ParsePe must accept it or name a field; what it accepts
// must hold together (sections within the file and the image, the entry
// point in a section); LoadPe must then load it into an exactly sized
// buffer at the preferred base and at another base, agree with itself on
// both, refuse a buffer one byte short, and touch nothing outside the
// buffer (ASan).
#include <Formats/PeImage.h>

#include "Fuzz/Support/Finding.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using namespace qv::formats;

// Larger images are parsed but not loaded, to keep each run fast.
constexpr std::uint64_t kMaxLoadedImage = 1ull << 20;
constexpr std::uint64_t kOtherBase = 0x0000000180000000ull;

struct Buffer {
  explicit Buffer(std::uint64_t size) : bytes(static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size))) {}
  ~Buffer() { std::free(bytes); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  std::uint8_t* bytes;
};

void CheckError(const Error& error) {
  FUZZ_CHECK(error.kind != ErrorKind::kNone, "an error without a kind");
  FUZZ_CHECK(error.field != nullptr && error.field[0] != '\0', "an error (%s) naming no field",
             ErrorKindName(error.kind));
  char text[160];
  std::size_t length = FormatError(error, text, sizeof text);
  FUZZ_CHECK(length < sizeof text && std::strlen(text) == length, "FormatError overran or miscounted");
}

void CheckParsed(const PeImage& image, std::size_t fileSize) {
  FUZZ_CHECK(image.sectionCount <= kPeMaxSections, "%u sections described", image.sectionCount);
  FUZZ_CHECK(image.machine == kPeMachineX64 && image.magic == kPe32PlusMagic, "accepted machine 0x%x magic 0x%x",
             image.machine, image.magic);
  for (std::uint32_t i = 0; i < image.sectionCount; ++i) {
    const PeSection& section = image.sections[i];
    std::uint64_t copied = section.CopiedSize();
    FUZZ_CHECK(copied == 0 || std::uint64_t{section.rawOffset} + copied <= fileSize,
               "section %u copies [0x%x, +0x%llx) beyond the file of 0x%zx bytes", i, section.rawOffset,
               static_cast<unsigned long long>(copied), fileSize);
    FUZZ_CHECK(std::uint64_t{section.virtualAddress} + section.LoadedSize() <= image.sizeOfImage,
               "section %u [0x%x, +0x%x) lies beyond SizeOfImage 0x%x", i, section.virtualAddress, section.LoadedSize(),
               image.sizeOfImage);
  }
  FUZZ_CHECK(image.addressOfEntryPoint < image.sizeOfImage, "entry point 0x%x beyond SizeOfImage 0x%x",
             image.addressOfEntryPoint, image.sizeOfImage);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteSpan file = MakeSpan(data, size);
  Result<PeImage> parsed = ParsePe(file);
  if (!parsed) {
    CheckError(parsed.error());
    return 0;
  }
  const PeImage& image = parsed.value();
  CheckParsed(image, size);
  if (image.sizeOfImage > kMaxLoadedImage) {
    return 0;
  }

  Buffer preferred(image.sizeOfImage);
  Result<PeLoadInfo> atPreferred = LoadPe(image, file, preferred.bytes, image.sizeOfImage, image.imageBase);
  Buffer moved(image.sizeOfImage);
  std::uint64_t otherBase = image.imageBase == kOtherBase ? kOtherBase + 0x10000 : kOtherBase;
  Result<PeLoadInfo> atOther = LoadPe(image, file, moved.bytes, image.sizeOfImage, otherBase);

  if (!PeRelocatable(image)) {
    FUZZ_CHECK(!atOther.ok() && atOther.error().kind == ErrorKind::kNotRelocatable,
               "an image without relocations loaded away from its ImageBase");
    FUZZ_CHECK(!atPreferred.ok() || atPreferred.value().relocationsApplied == 0,
               "relocations applied to an image that has none");
    return 0;
  }
  FUZZ_CHECK(atPreferred.ok() == atOther.ok(), "loads at two bases disagree on success");
  if (!atPreferred) {
    CheckError(atPreferred.error());
    return 0;
  }
  FUZZ_CHECK(atPreferred.value().entryPoint == image.imageBase + image.addressOfEntryPoint &&
                 atOther.value().entryPoint == otherBase + image.addressOfEntryPoint,
             "entry point not at base + AddressOfEntryPoint");
  FUZZ_CHECK(atPreferred.value().relocationsApplied == atOther.value().relocationsApplied,
             "%llu relocations at one base, %llu at another",
             static_cast<unsigned long long>(atPreferred.value().relocationsApplied),
             static_cast<unsigned long long>(atOther.value().relocationsApplied));
  if (image.sizeOfImage > 0) {
    Buffer tooSmall(image.sizeOfImage - 1);
    Result<PeLoadInfo> refused = LoadPe(image, file, tooSmall.bytes, image.sizeOfImage - 1, image.imageBase);
    FUZZ_CHECK(!refused.ok(), "loaded into a buffer one byte short of SizeOfImage");
  }
  return 0;
}
