/*
 * Turns the bytes of a PE file into an image in guest memory and tells the caller where it landed.
 * LoadImage parses the file, judges its subsystem and size, settles a base, and builds the
 * relocated image in a host buffer. Guest memory is written last, so a refused file leaves it
 * untouched. Failures on the way become InputError.
 */
#include <Loader/ImageLoader.h>

#include <Firmware/FirmwareConfig.h>
#include <Firmware/Volumes.h>
#include <Formats/PeImage.h>

#include <memory>

namespace qv::emu {

uint64_t ChooseLoadBase(uint64_t preferredBase, uint64_t candidate, uint64_t alternative) {
  // With candidate 0x1000000, an image preferring 0x1000000 gets the alternative and one
  // preferring 0x400000 gets the candidate. The two must differ, or the result can still be the
  // preferred base.
  return preferredBase == candidate ? alternative : candidate;
}

namespace {

// Refuses a subsystem a DXE dispatcher would not load; names the one it
// would load but that is not a boot-service driver.
std::string SubsystemWarning(uint16_t subsystem, const std::string& path) {
  const char* name = formats::PeSubsystemName(subsystem);
  const std::string named = std::to_string(subsystem) + " (" + (name != nullptr ? name : "not defined") + ")";
  switch (formats::PeSubsystemFit(subsystem)) {
    case formats::SubsystemFit::kDriver: return "";
    case formats::SubsystemFit::kLoadsWithWarning:
      return path + ": Subsystem " + named + " is not an EFI boot service driver (11); loaded as one";
    case formats::SubsystemFit::kRefused: break;
  }
  throw InputError(path + ": Subsystem " + named + " is not an EFI image a DXE dispatcher loads (10, 11 or 12)");
}

}  // namespace

LoadedImageInfo LoadImage(const std::vector<uint8_t>& file, const std::string& path, GuestMemory& memory,
                          uint64_t candidateBase, uint64_t alternativeBase, uint64_t maxSize) {
  auto span = formats::MakeSpan(file.data(), file.size());
  // The description is large (96 sections); keep it off the stack.
  auto parsed = std::make_unique<formats::Result<formats::PeImage>>(formats::ParsePe(span));
  if (!parsed->ok()) {
    throw InputError(DescribeFormatError(path, parsed->error(), file, formats::FileKind::kPeImage));
  }
  // A reference into the heap object above, so `parsed` has to live until the function returns.
  const formats::PeImage& image = parsed->value();
  std::string warning = SubsystemWarning(image.subsystem, path);
  // Tested before the buffer below is allocated, so the header's own figure cannot ask for more
  // than maxSize bytes. A size equal to maxSize passes.
  if (image.sizeOfImage > maxSize) {
    throw InputError(path + ": SizeOfImage " + std::to_string(image.sizeOfImage) + " exceeds the " +
                     std::to_string(maxSize) + "-byte image area");
  }
  auto chosen = formats::ChoosePeLoadBase(image, candidateBase, alternativeBase);
  if (!chosen) {
    throw InputError(DescribeFormatError(path, chosen.error()));
  }
  const uint64_t base = chosen.value();
  // Starts as zeros, so bytes LoadPe does not fill reach the guest as zero.
  std::vector<uint8_t> loaded(image.sizeOfImage);
  auto info = formats::LoadPe(image, span, loaded.data(), loaded.size(), base);
  if (!info) {
    throw InputError(DescribeFormatError(path, info.error()));
  }
  memory.Write(base, loaded);
  return LoadedImageInfo{base,
                         image.sizeOfImage,
                         info.value().entryPoint,
                         image.imageBase,
                         info.value().relocationsApplied,
                         image.subsystem,
                         std::move(warning)};
}

}  // namespace qv::emu
