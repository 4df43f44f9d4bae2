#include <Formats/PeImage.h>

#include <Formats/PlaceBytes.h>

namespace qv::formats {

namespace {

// MS-DOS header (PE/COFF, "MS-DOS Stub").
constexpr uint16_t kDosMagic = 0x5A4D;  // "MZ"
constexpr uint64_t kDosLfanewOffset = 0x3C;
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"

// COFF file header, relative to its start (after the signature).
constexpr uint64_t kCoffHeaderSize = 20;
constexpr uint64_t kCoffMachine = 0;
constexpr uint64_t kCoffNumberOfSections = 2;
constexpr uint64_t kCoffTimeDateStamp = 4;
constexpr uint64_t kCoffSizeOfOptionalHeader = 16;
constexpr uint64_t kCoffCharacteristics = 18;

// PE32+ optional header, relative to its start.
constexpr uint64_t kOptMagic = 0;
constexpr uint64_t kOptAddressOfEntryPoint = 16;
constexpr uint64_t kOptImageBase = 24;
constexpr uint64_t kOptSectionAlignment = 32;
constexpr uint64_t kOptFileAlignment = 36;
constexpr uint64_t kOptSizeOfImage = 56;
constexpr uint64_t kOptSizeOfHeaders = 60;
constexpr uint64_t kOptSubsystem = 68;
constexpr uint64_t kOptDllCharacteristics = 70;
constexpr uint64_t kOptNumberOfRvaAndSizes = 108;
constexpr uint64_t kOptDataDirectories = 112;
constexpr uint64_t kDataDirectorySize = 8;

// Section header, relative to its start.
constexpr uint64_t kSectionHeaderSize = 40;
constexpr uint64_t kSecVirtualSize = 8;
constexpr uint64_t kSecVirtualAddress = 12;
constexpr uint64_t kSecSizeOfRawData = 16;
constexpr uint64_t kSecPointerToRawData = 20;
constexpr uint64_t kSecCharacteristics = 36;

// Base relocation block header: PageRVA, BlockSize; then 16-bit entries.
constexpr uint64_t kRelocBlockHeaderSize = 8;

Error ParseSection(ByteSpan file, uint64_t headerOffset, PeSection& section) {
  const auto header = file.Sub(headerOffset, kSectionHeaderSize, "section header");
  if (!header) {
    return header.error();
  }
  for (int i = 0; i < 8; ++i) {
    section.name[i] = static_cast<char>(header.value().data[i]);
  }
  section.name[8] = '\0';
  section.headerOffset = headerOffset;
  const auto virtualSize = file.U32(headerOffset + kSecVirtualSize, "VirtualSize");
  if (!virtualSize) {
    return virtualSize.error();
  }
  const auto virtualAddress = file.U32(headerOffset + kSecVirtualAddress, "VirtualAddress");
  if (!virtualAddress) {
    return virtualAddress.error();
  }
  const auto rawSize = file.U32(headerOffset + kSecSizeOfRawData, "SizeOfRawData");
  if (!rawSize) {
    return rawSize.error();
  }
  const auto rawOffset = file.U32(headerOffset + kSecPointerToRawData, "PointerToRawData");
  if (!rawOffset) {
    return rawOffset.error();
  }
  const auto characteristics = file.U32(headerOffset + kSecCharacteristics, "Characteristics");
  if (!characteristics) {
    return characteristics.error();
  }
  section.virtualSize = virtualSize.value();
  section.virtualAddress = virtualAddress.value();
  section.rawSize = rawSize.value();
  section.rawOffset = rawOffset.value();
  section.characteristics = characteristics.value();
  return Error{};
}

// Raw data aligned and within the file; loaded range aligned, after the
// headers and the previous section, and within the image.
Error CheckSectionPlacement(const PeImage& image, ByteSpan file, const PeSection& section, uint64_t previousEnd) {
  const uint64_t rawAt = section.headerOffset + kSecPointerToRawData;
  const uint64_t vaAt = section.headerOffset + kSecVirtualAddress;
  if (section.rawSize != 0) {
    if (section.rawOffset % image.fileAlignment != 0) {
      return MakeError(ErrorKind::kMisaligned, "PointerToRawData", rawAt, section.rawOffset, Expect::kMultipleOf,
                       image.fileAlignment);
    }
    if (section.rawOffset < image.sizeOfHeaders) {
      return MakeError(ErrorKind::kOutOfBounds, "PointerToRawData", rawAt, section.rawOffset, Expect::kAtLeast,
                       image.sizeOfHeaders);
    }
    // Sums of two 32-bit fields, taken in 64 bits: they cannot wrap.
    if (section.rawOffset >= file.size) {
      return MakeError(ErrorKind::kOutOfBounds, "PointerToRawData", rawAt, section.rawOffset, Expect::kAtMost,
                       file.size - 1);
    }
    if (uint64_t{section.rawOffset} + section.rawSize > file.size) {
      return MakeError(ErrorKind::kOutOfBounds, "SizeOfRawData", section.headerOffset + kSecSizeOfRawData,
                       section.rawSize, Expect::kAtMost, file.size - section.rawOffset);
    }
  }
  if (section.virtualAddress % image.sectionAlignment != 0) {
    return MakeError(ErrorKind::kMisaligned, "VirtualAddress", vaAt, section.virtualAddress, Expect::kMultipleOf,
                     image.sectionAlignment);
  }
  if (section.virtualAddress < previousEnd) {
    return MakeError(ErrorKind::kBadValue, "VirtualAddress (sections ascending, not overlapping)", vaAt,
                     section.virtualAddress, Expect::kAtLeast, previousEnd);
  }
  if (uint64_t{section.virtualAddress} + section.LoadedSize() > image.sizeOfImage) {
    if (section.virtualAddress >= image.sizeOfImage) {
      return MakeError(ErrorKind::kOutOfBounds, "VirtualAddress", vaAt, section.virtualAddress, Expect::kAtMost,
                       image.sizeOfImage - 1);
    }
    return MakeError(ErrorKind::kOutOfBounds, section.virtualSize != 0 ? "VirtualSize" : "SizeOfRawData",
                     section.headerOffset + (section.virtualSize != 0 ? kSecVirtualSize : kSecSizeOfRawData),
                     section.LoadedSize(), Expect::kAtMost, image.sizeOfImage - section.virtualAddress);
  }
  return Error{};
}

Error CheckAlignments(const PeImage& image, uint64_t opt) {
  if (!IsPowerOfTwo(image.fileAlignment) || image.fileAlignment > kPeMaxFileAlignment) {
    return MakeError(ErrorKind::kBadValue, "FileAlignment (a power of two up to 64 KiB)", opt + kOptFileAlignment,
                     image.fileAlignment, Expect::kPowerOfTwo);
  }
  if (!IsPowerOfTwo(image.sectionAlignment)) {
    return MakeError(ErrorKind::kBadValue, "SectionAlignment", opt + kOptSectionAlignment, image.sectionAlignment,
                     Expect::kPowerOfTwo);
  }
  if (image.sectionAlignment < image.fileAlignment) {
    return MakeError(ErrorKind::kBadValue, "SectionAlignment", opt + kOptSectionAlignment, image.sectionAlignment,
                     Expect::kAtLeast, image.fileAlignment);
  }
  if (image.sectionAlignment < kPePageSize && image.sectionAlignment != image.fileAlignment) {
    return MakeError(ErrorKind::kBadValue, "FileAlignment (equal to a SectionAlignment below the page size)",
                     opt + kOptFileAlignment, image.fileAlignment, Expect::kEqual, image.sectionAlignment);
  }
  if (image.sizeOfHeaders % image.fileAlignment != 0) {
    return MakeError(ErrorKind::kMisaligned, "SizeOfHeaders", opt + kOptSizeOfHeaders, image.sizeOfHeaders,
                     Expect::kMultipleOf, image.fileAlignment);
  }
  if (image.sizeOfImage % image.sectionAlignment != 0) {
    return MakeError(ErrorKind::kMisaligned, "SizeOfImage", opt + kOptSizeOfImage, image.sizeOfImage,
                     Expect::kMultipleOf, image.sectionAlignment);
  }
  return Error{};
}

}  // namespace

const PeSection* PeImage::SectionAt(uint32_t rva) const {
  for (uint32_t i = 0; i < sectionCount; ++i) {
    const PeSection& section = sections[i];
    if (rva >= section.virtualAddress && rva - section.virtualAddress < section.LoadedSize()) {
      return &section;
    }
  }
  return nullptr;
}

Error ParsePeInto(ByteSpan file, PeImage& image) {
  // What a parse may leave unset; every other field, and each section up to
  // sectionCount, is written below.
  for (PeDataDirectory& directory : image.dataDirectories) {
    directory = PeDataDirectory{};
  }
  image.baseRelocation = PeDataDirectory{};
  image.sectionCount = 0;
  const auto dosMagic = file.U16(0, "e_magic");
  if (!dosMagic) {
    return dosMagic.error();
  }
  if (dosMagic.value() != kDosMagic) {
    return MakeError(ErrorKind::kBadSignature, "e_magic", 0, dosMagic.value(), Expect::kEqual, kDosMagic);
  }
  const auto lfanew = file.U32(kDosLfanewOffset, "e_lfanew");
  if (!lfanew) {
    return lfanew.error();
  }
  image.peHeaderOffset = lfanew.value();
  const auto signature = file.U32(lfanew.value(), "PE signature");
  if (!signature) {
    return signature.error();
  }
  if (signature.value() != kPeSignature) {
    return MakeError(ErrorKind::kBadSignature, "PE signature", lfanew.value(), signature.value(), Expect::kEqual,
                     kPeSignature);
  }

  const uint64_t coff = uint64_t{lfanew.value()} + 4;
  const auto machine = file.U16(coff + kCoffMachine, "Machine");
  if (!machine) {
    return machine.error();
  }
  if (machine.value() != kPeMachineX64) {
    return MakeError(ErrorKind::kUnsupported, "Machine", coff + kCoffMachine, machine.value(), Expect::kEqual,
                     kPeMachineX64);
  }
  const auto sectionCount = file.U16(coff + kCoffNumberOfSections, "NumberOfSections");
  if (!sectionCount) {
    return sectionCount.error();
  }
  if (sectionCount.value() > kPeMaxSections) {
    return MakeError(ErrorKind::kTooMany, "NumberOfSections", coff + kCoffNumberOfSections, sectionCount.value(),
                     Expect::kAtMost, kPeMaxSections);
  }
  const auto timeDateStamp = file.U32(coff + kCoffTimeDateStamp, "TimeDateStamp");
  if (!timeDateStamp) {
    return timeDateStamp.error();
  }
  const auto optionalSize = file.U16(coff + kCoffSizeOfOptionalHeader, "SizeOfOptionalHeader");
  if (!optionalSize) {
    return optionalSize.error();
  }
  const auto characteristics = file.U16(coff + kCoffCharacteristics, "Characteristics");
  if (!characteristics) {
    return characteristics.error();
  }
  image.machine = machine.value();
  image.sectionCount = sectionCount.value();
  image.timeDateStamp = timeDateStamp.value();
  image.characteristics = characteristics.value();

  const uint64_t opt = coff + kCoffHeaderSize;
  if (optionalSize.value() < kOptDataDirectories) {
    return MakeError(ErrorKind::kBadValue, "SizeOfOptionalHeader", coff + kCoffSizeOfOptionalHeader, optionalSize.value(),
                     Expect::kAtLeast, kOptDataDirectories);
  }
  const auto optional = file.Sub(opt, optionalSize.value(), "optional header");
  if (!optional) {
    return optional.error();
  }
  const auto magic = file.U16(opt + kOptMagic, "Magic");
  if (!magic) {
    return magic.error();
  }
  if (magic.value() != kPe32PlusMagic) {
    return MakeError(ErrorKind::kUnsupported, "Magic", opt + kOptMagic, magic.value(), Expect::kEqual, kPe32PlusMagic);
  }
  const auto entry = file.U32(opt + kOptAddressOfEntryPoint, "AddressOfEntryPoint");
  if (!entry) {
    return entry.error();
  }
  const auto imageBase = file.U64(opt + kOptImageBase, "ImageBase");
  if (!imageBase) {
    return imageBase.error();
  }
  const auto sectionAlignment = file.U32(opt + kOptSectionAlignment, "SectionAlignment");
  if (!sectionAlignment) {
    return sectionAlignment.error();
  }
  const auto fileAlignment = file.U32(opt + kOptFileAlignment, "FileAlignment");
  if (!fileAlignment) {
    return fileAlignment.error();
  }
  const auto sizeOfImage = file.U32(opt + kOptSizeOfImage, "SizeOfImage");
  if (!sizeOfImage) {
    return sizeOfImage.error();
  }
  const auto sizeOfHeaders = file.U32(opt + kOptSizeOfHeaders, "SizeOfHeaders");
  if (!sizeOfHeaders) {
    return sizeOfHeaders.error();
  }
  const auto subsystem = file.U16(opt + kOptSubsystem, "Subsystem");
  if (!subsystem) {
    return subsystem.error();
  }
  const auto dllCharacteristics = file.U16(opt + kOptDllCharacteristics, "DllCharacteristics");
  if (!dllCharacteristics) {
    return dllCharacteristics.error();
  }
  const auto directoryCount = file.U32(opt + kOptNumberOfRvaAndSizes, "NumberOfRvaAndSizes");
  if (!directoryCount) {
    return directoryCount.error();
  }
  image.magic = magic.value();
  image.addressOfEntryPoint = entry.value();
  image.imageBase = imageBase.value();
  image.sectionAlignment = sectionAlignment.value();
  image.fileAlignment = fileAlignment.value();
  image.sizeOfImage = sizeOfImage.value();
  image.sizeOfHeaders = sizeOfHeaders.value();
  image.subsystem = subsystem.value();
  image.dllCharacteristics = dllCharacteristics.value();

  if (directoryCount.value() > kPeMaxDataDirectories ||
      kOptDataDirectories + kDataDirectorySize * directoryCount.value() > optional.value().size) {
    return MakeError(ErrorKind::kBadValue, "NumberOfRvaAndSizes", opt + kOptNumberOfRvaAndSizes, directoryCount.value(),
                     Expect::kAtMost,
                     (optional.value().size - kOptDataDirectories) / kDataDirectorySize < kPeMaxDataDirectories
                         ? (optional.value().size - kOptDataDirectories) / kDataDirectorySize
                         : kPeMaxDataDirectories);
  }
  image.dataDirectoryCount = directoryCount.value();
  for (uint32_t i = 0; i < directoryCount.value(); ++i) {
    const uint64_t at = opt + kOptDataDirectories + kDataDirectorySize * i;
    const auto rva = file.U32(at, "data directory RVA");
    if (!rva) {
      return rva.error();
    }
    const auto size = file.U32(at + 4, "data directory Size");
    if (!size) {
      return size.error();
    }
    image.dataDirectories[i] = PeDataDirectory{rva.value(), size.value()};
  }

  // Headers: present in the file and inside the image.
  const uint64_t sectionTable = opt + optionalSize.value();
  const uint64_t sectionTableEnd = sectionTable + kSectionHeaderSize * sectionCount.value();
  if (image.sizeOfHeaders < sectionTableEnd) {
    return MakeError(ErrorKind::kOutOfBounds, "SizeOfHeaders", opt + kOptSizeOfHeaders, image.sizeOfHeaders,
                     Expect::kAtLeast, sectionTableEnd);
  }
  if (image.sizeOfHeaders > file.size) {
    return MakeError(ErrorKind::kOutOfBounds, "SizeOfHeaders", opt + kOptSizeOfHeaders, image.sizeOfHeaders,
                     Expect::kAtMost, file.size);
  }
  if (image.sizeOfImage < image.sizeOfHeaders) {
    return MakeError(ErrorKind::kBadValue, "SizeOfImage", opt + kOptSizeOfImage, image.sizeOfImage, Expect::kAtLeast,
                     image.sizeOfHeaders);
  }
  Error error = CheckAlignments(image, opt);
  if (!error.ok()) {
    return error;
  }

  uint64_t previousEnd = image.sizeOfHeaders;
  for (uint32_t i = 0; i < image.sectionCount; ++i) {
    PeSection& section = image.sections[i];
    error = ParseSection(file, sectionTable + kSectionHeaderSize * i, section);
    if (!error.ok()) {
      return error;
    }
    error = CheckSectionPlacement(image, file, section, previousEnd);
    if (!error.ok()) {
      return error;
    }
    if (section.LoadedSize() != 0) {
      previousEnd = uint64_t{section.virtualAddress} + section.LoadedSize();
    }
  }

  const PeSection* entrySection = image.SectionAt(image.addressOfEntryPoint);
  if (entrySection == nullptr) {
    return MakeError(ErrorKind::kOutOfBounds, "AddressOfEntryPoint (in no section)", opt + kOptAddressOfEntryPoint,
                     image.addressOfEntryPoint);
  }
  if ((entrySection->characteristics & kPeSectionExecute) == 0) {
    return MakeError(ErrorKind::kBadValue, "AddressOfEntryPoint (in a section without IMAGE_SCN_MEM_EXECUTE)",
                     opt + kOptAddressOfEntryPoint, image.addressOfEntryPoint);
  }

  if (image.dataDirectoryCount > kPeDirectoryBaseRelocation) {
    const PeDataDirectory relocs = image.dataDirectories[kPeDirectoryBaseRelocation];
    const uint64_t end = uint64_t{relocs.rva} + relocs.size;
    const uint64_t at = opt + kOptDataDirectories + kDataDirectorySize * kPeDirectoryBaseRelocation;
    if (relocs.size != 0 && relocs.rva >= image.sizeOfImage) {
      return MakeError(ErrorKind::kOutOfBounds, "base relocation directory RVA", at, relocs.rva, Expect::kAtMost,
                       image.sizeOfImage - 1);
    }
    if (relocs.size != 0 && end > image.sizeOfImage) {
      return MakeError(ErrorKind::kOutOfBounds, "base relocation directory Size", at + 4, relocs.size, Expect::kAtMost,
                       image.sizeOfImage - relocs.rva);
    }
    image.baseRelocation = relocs;
  }
  return Error{};
}

Result<PeImage> ParsePe(ByteSpan file) {
  Result<PeImage> result;  // the one return, so it is built where the caller wants it
  result.SetError(ParsePeInto(file, result.Storage()));
  return result;
}

bool PeRelocatable(const PeImage& image) {
  return (image.characteristics & kPeFileRelocsStripped) == 0 && image.baseRelocation.size != 0;
}

namespace {

Error NotRelocatable(const PeImage& image, uint64_t base) {
  const uint64_t at = image.peHeaderOffset + 4 + kCoffHeaderSize + kOptImageBase;
  const char* why = (image.characteristics & kPeFileRelocsStripped) != 0
                        ? "ImageBase (marked IMAGE_FILE_RELOCS_STRIPPED)"
                        : "ImageBase (no base relocation directory)";
  return MakeError(ErrorKind::kNotRelocatable, why, at, image.imageBase, Expect::kEqual, base);
}

}  // namespace

Result<uint64_t> ChoosePeLoadBase(const PeImage& image, uint64_t candidate, uint64_t alternative) {
  if (PeRelocatable(image)) {
    return image.imageBase == candidate ? alternative : candidate;
  }
  if (image.imageBase == candidate || image.imageBase == alternative) {
    return image.imageBase;
  }
  return NotRelocatable(image, candidate);
}

const char* PeSubsystemName(uint16_t subsystem) {
  switch (subsystem) {
    case 0: return "unknown";
    case 1: return "native";
    case 2: return "Windows GUI";
    case 3: return "Windows character";
    case 5: return "OS/2 character";
    case 7: return "POSIX character";
    case 8: return "native Win9x driver";
    case 9: return "Windows CE";
    case kPeSubsystemEfiApplication: return "EFI application";
    case kPeSubsystemEfiBootServiceDriver: return "EFI boot service driver";
    case kPeSubsystemEfiRuntimeDriver: return "EFI runtime driver";
    case 13: return "EFI ROM";
    case 14: return "XBOX";
    case 16: return "Windows boot application";
    default: return nullptr;
  }
}

SubsystemFit PeSubsystemFit(uint16_t subsystem) {
  switch (subsystem) {
    case kPeSubsystemEfiBootServiceDriver: return SubsystemFit::kDriver;
    case kPeSubsystemEfiApplication:
    case kPeSubsystemEfiRuntimeDriver: return SubsystemFit::kLoadsWithWarning;
    default: return SubsystemFit::kRefused;
  }
}

Result<PeLoadInfo> LoadPe(const PeImage& image, ByteSpan file, uint8_t* dest, uint64_t destSize, uint64_t newBase) {
  if (dest == nullptr || destSize < image.sizeOfImage) {
    return MakeError(ErrorKind::kBufferTooSmall, "SizeOfImage", 0, image.sizeOfImage, Expect::kAtMost, destSize);
  }
  if (newBase != image.imageBase && !PeRelocatable(image)) {
    return NotRelocatable(image, newBase);
  }
  // Headers, then each section (ascending, not overlapping: ParsePe checks
  // it) with zeros before it and after the last. Bytes are only written
  // where they differ, so a region that holds this image already (a
  // machine booting it again) keeps its pages of code untouched.
  uint64_t placed = 0;
  auto place = [&](uint64_t at, uint64_t fileOffset, uint64_t length, const char* field) -> Error {
    const auto bytes = file.Sub(fileOffset, length, field);
    if (!bytes) {
      return bytes.error();
    }
    ClearBytes(dest + placed, at - placed);
    PlaceBytes(dest + at, bytes.value().data, length);
    placed = at + length;
    return Error{};
  };
  Error error = place(0, 0, image.sizeOfHeaders, "headers");
  if (!error.ok()) {
    return error;
  }
  for (uint32_t i = 0; i < image.sectionCount; ++i) {
    const PeSection& section = image.sections[i];
    const uint64_t end = uint64_t{section.virtualAddress} + section.CopiedSize();
    if (end > image.sizeOfImage) {
      return MakeError(ErrorKind::kOutOfBounds, "VirtualAddress", section.headerOffset + kSecVirtualAddress, end);
    }
    if (section.CopiedSize() == 0) {
      continue;
    }
    error = place(section.virtualAddress, section.rawOffset, section.CopiedSize(), "section data");
    if (!error.ok()) {
      return error;
    }
  }
  ClearBytes(dest + placed, image.sizeOfImage - placed);

  PeLoadInfo info;
  info.base = newBase;
  info.entryPoint = newBase + image.addressOfEntryPoint;
  if (!PeRelocatable(image)) {
    return info;  // at its ImageBase; a stripped image's leftover blocks are not applied
  }
  const uint64_t delta = newBase - image.imageBase;  // modular, as the loader's arithmetic is
  const ByteSpan loaded{dest, image.sizeOfImage, 0};
  const auto directory = loaded.Sub(image.baseRelocation.rva, image.baseRelocation.size, "base relocation directory");
  if (!directory) {
    return directory.error();
  }

  uint64_t blockOffset = 0;
  while (blockOffset < directory.value().size) {
    const uint64_t blockRva = image.baseRelocation.rva + blockOffset;
    const auto pageRva = loaded.U32(blockRva, "relocation PageRVA");
    if (!pageRva) {
      return pageRva.error();
    }
    const auto blockSize = loaded.U32(blockRva + 4, "relocation BlockSize");
    if (!blockSize) {
      return blockSize.error();
    }
    if (blockSize.value() < kRelocBlockHeaderSize || (blockSize.value() & 1) != 0 ||
        blockSize.value() > directory.value().size - blockOffset) {
      return MakeError(ErrorKind::kBadValue, "relocation BlockSize", blockRva + 4, blockSize.value());
    }
    for (uint64_t at = kRelocBlockHeaderSize; at < blockSize.value(); at += 2) {
      const uint64_t entryRva = blockRva + at;
      const auto entry = loaded.U16(entryRva, "relocation entry");
      if (!entry) {
        return entry.error();
      }
      const uint8_t type = static_cast<uint8_t>(entry.value() >> 12);
      const uint64_t target = uint64_t{pageRva.value()} + (entry.value() & 0x0FFF);
      if (type == kPeRelBasedAbsolute) {
        continue;
      }
      if (type != kPeRelBasedDir64) {
        return MakeError(ErrorKind::kUnsupported, "relocation type", entryRva, type);
      }
      // A fix-up inside the relocation directory would change the blocks
      // still to be read, and so what loading at another base does.
      if (target < image.baseRelocation.rva + image.baseRelocation.size && target + 8 > image.baseRelocation.rva) {
        return MakeError(ErrorKind::kBadValue, "relocation target (inside the base relocation directory)", entryRva,
                         target);
      }
      const auto original = loaded.U64(target, "relocation target");
      if (!original) {
        return original.error();
      }
      const uint64_t fixed = original.value() + delta;
      for (int b = 0; b < 8; ++b) {
        const auto byte = static_cast<uint8_t>(fixed >> (8 * b));
        if (dest[target + b] != byte) dest[target + b] = byte;
      }
      ++info.relocationsApplied;
    }
    blockOffset += blockSize.value();
  }
  return info;
}

}  // namespace qv::formats
