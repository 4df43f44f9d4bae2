#include <Loader/ImageLoader.h>

#include <Firmware/FirmwareConfig.h>
#include <Firmware/Volumes.h>
#include <Formats/PeImage.h>

#include <memory>

namespace qv::emu {

uint64_t ChooseLoadBase(uint64_t preferredBase, uint64_t candidate, uint64_t alternative) {
  return preferredBase == candidate ? alternative : candidate;
}

LoadedImageInfo LoadImage(const std::vector<uint8_t>& file, const std::string& path, GuestMemory& memory,
                          uint64_t candidateBase, uint64_t alternativeBase, uint64_t maxSize) {
  auto span = formats::MakeSpan(file.data(), file.size());
  // The description is large (96 sections); keep it off the stack.
  auto parsed = std::make_unique<formats::Result<formats::PeImage>>(formats::ParsePe(span));
  if (!parsed->ok()) {
    throw InputError(DescribeFormatError(path, parsed->error));
  }
  const formats::PeImage& image = parsed->value;
  if (image.subsystem != formats::kPeSubsystemEfiBootServiceDriver &&
      image.subsystem != formats::kPeSubsystemEfiApplication &&
      image.subsystem != formats::kPeSubsystemEfiRuntimeDriver) {
    throw InputError(path + ": subsystem " + std::to_string(image.subsystem) +
                     " is not an EFI image (10, 11 or 12)");
  }
  if (image.sizeOfImage > maxSize) {
    throw InputError(path + ": SizeOfImage " + std::to_string(image.sizeOfImage) + " exceeds the " +
                     std::to_string(maxSize) + "-byte image area");
  }
  uint64_t base = ChooseLoadBase(image.imageBase, candidateBase, alternativeBase);
  std::vector<uint8_t> loaded(image.sizeOfImage);
  auto info = formats::LoadPe(image, span, loaded.data(), loaded.size(), base);
  if (!info) {
    throw InputError(DescribeFormatError(path, info.error));
  }
  memory.Write(base, loaded);
  return LoadedImageInfo{base, image.sizeOfImage, info.value.entryPoint, image.imageBase,
                         info.value.relocationsApplied, image.subsystem};
}

}  // namespace qv::emu
