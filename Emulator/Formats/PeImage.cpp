#include <Formats/PeImage.h>
#include <Formats/TryRead.h>

namespace qv::emu::formats {

namespace {

// MS-DOS header (PE/COFF, "MS-DOS Stub").
constexpr uint16_t kDosMagic = 0x5A4D;  // "MZ"
// The 32-bit value stored here is itself a file offset, that of the PE signature.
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
// Eight bytes wide here; a PE32 header has a four-byte ImageBase at 28 instead. The offsets in
// this group therefore hold only once Magic has been found to be PE32+.
constexpr uint64_t kOptImageBase = 24;
constexpr uint64_t kOptSectionAlignment = 32;
constexpr uint64_t kOptFileAlignment = 36;
constexpr uint64_t kOptSizeOfImage = 56;
constexpr uint64_t kOptSizeOfHeaders = 60;
constexpr uint64_t kOptSubsystem = 68;
constexpr uint64_t kOptDllCharacteristics = 70;
constexpr uint64_t kOptNumberOfRvaAndSizes = 108;
// Also the smallest SizeOfOptionalHeader accepted, because the fixed fields end where the
// directories begin.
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

// Copies the fields as stored and judges none of them; CheckSectionPlacement does that next.
// Taking the whole 40-byte header first makes a truncated one fail as "section header" rather than
// at some field inside it.
Error ParseSection(ByteSpan file, uint64_t headerOffset, PeSection& section) {
  READ_OR_RETURN(header, file.Sub(headerOffset, kSectionHeaderSize, "section header"));
  for (int i = 0; i < 8; ++i) {
    section.name[i] = static_cast<char>(header.value.data[i]);
  }
  // A name of exactly eight characters has no terminator in the file, hence the ninth byte.
  section.name[8] = '\0';
  section.headerOffset = headerOffset;
  READ_OR_RETURN(virtualSize, file.U32(headerOffset + kSecVirtualSize, "VirtualSize"));
  READ_OR_RETURN(virtualAddress, file.U32(headerOffset + kSecVirtualAddress, "VirtualAddress"));
  READ_OR_RETURN(rawSize, file.U32(headerOffset + kSecSizeOfRawData, "SizeOfRawData"));
  READ_OR_RETURN(rawOffset, file.U32(headerOffset + kSecPointerToRawData, "PointerToRawData"));
  READ_OR_RETURN(characteristics, file.U32(headerOffset + kSecCharacteristics, "Characteristics"));
  section.virtualSize = virtualSize.value;
  section.virtualAddress = virtualAddress.value;
  section.rawSize = rawSize.value;
  section.rawOffset = rawOffset.value;
  section.characteristics = characteristics.value;
  return Error{};
}

// Raw data within the file, loaded range within the image and after the headers.
Error CheckSectionPlacement(const PeImage& image, ByteSpan file, const PeSection& section) {
  // Sums of two 32-bit fields, taken in 64 bits: they cannot wrap.
  const uint64_t rawEnd = uint64_t{section.rawOffset} + section.rawSize;
  if (section.rawSize != 0 && rawEnd > file.size) {
    return MakeError(ErrorKind::kOutOfBounds, "PointerToRawData", section.headerOffset + kSecPointerToRawData, rawEnd);
  }
  const uint64_t loadedEnd = uint64_t{section.virtualAddress} + section.LoadedSize();
  if (loadedEnd > image.sizeOfImage) {
    return MakeError(ErrorKind::kOutOfBounds, "VirtualAddress", section.headerOffset + kSecVirtualAddress, loadedEnd);
  }
  if (section.LoadedSize() != 0 && section.virtualAddress < image.sizeOfHeaders) {
    return MakeError(ErrorKind::kOutOfBounds, "VirtualAddress", section.headerOffset + kSecVirtualAddress,
                     section.virtualAddress);
  }
  return Error{};
}

}  // namespace

// Subtracting the start before comparing avoids a sum that could wrap in 32 bits. A section at
// 0x1000 with 0x234 loaded bytes holds 0x1233 but not 0x1234. Empty sections match nothing, and
// neither does an address in the headers or in a gap between sections.
const PeSection* PeImage::SectionAt(uint32_t rva) const {
  for (uint32_t i = 0; i < sectionCount; ++i) {
    const PeSection& section = sections[i];
    if (rva >= section.virtualAddress && rva - section.virtualAddress < section.LoadedSize()) {
      return &section;
    }
  }
  return nullptr;
}

Result<PeImage> ParsePe(ByteSpan file) {
  PeImage image;
  READ_OR_RETURN(dosMagic, file.U16(0, "e_magic"));
  if (dosMagic.value != kDosMagic) {
    return MakeError(ErrorKind::kBadSignature, "e_magic", 0, dosMagic.value);
  }
  READ_OR_RETURN(lfanew, file.U32(kDosLfanewOffset, "e_lfanew"));
  image.peHeaderOffset = lfanew.value;
  READ_OR_RETURN(signature, file.U32(lfanew.value, "PE signature"));
  if (signature.value != kPeSignature) {
    return MakeError(ErrorKind::kBadSignature, "PE signature", lfanew.value, signature.value);
  }

  const uint64_t coff = uint64_t{lfanew.value} + 4;
  READ_OR_RETURN(machine, file.U16(coff + kCoffMachine, "Machine"));
  if (machine.value != kPeMachineX64) {
    return MakeError(ErrorKind::kUnsupported, "Machine", coff + kCoffMachine, machine.value);
  }
  READ_OR_RETURN(sectionCount, file.U16(coff + kCoffNumberOfSections, "NumberOfSections"));
  if (sectionCount.value > kPeMaxSections) {
    return MakeError(ErrorKind::kTooMany, "NumberOfSections", coff + kCoffNumberOfSections, sectionCount.value);
  }
  READ_OR_RETURN(timeDateStamp, file.U32(coff + kCoffTimeDateStamp, "TimeDateStamp"));
  READ_OR_RETURN(optionalSize, file.U16(coff + kCoffSizeOfOptionalHeader, "SizeOfOptionalHeader"));
  READ_OR_RETURN(characteristics, file.U16(coff + kCoffCharacteristics, "Characteristics"));
  image.machine = machine.value;
  image.sectionCount = sectionCount.value;
  image.timeDateStamp = timeDateStamp.value;
  image.characteristics = characteristics.value;

  const uint64_t opt = coff + kCoffHeaderSize;
  if (optionalSize.value < kOptDataDirectories) {
    return MakeError(ErrorKind::kBadValue, "SizeOfOptionalHeader", coff + kCoffSizeOfOptionalHeader,
                     optionalSize.value);
  }
  READ_OR_RETURN(optional, file.Sub(opt, optionalSize.value, "optional header"));
  READ_OR_RETURN(magic, file.U16(opt + kOptMagic, "Magic"));
  if (magic.value != kPe32PlusMagic) {
    return MakeError(ErrorKind::kUnsupported, "Magic", opt + kOptMagic, magic.value);
  }
  READ_OR_RETURN(entry, file.U32(opt + kOptAddressOfEntryPoint, "AddressOfEntryPoint"));
  READ_OR_RETURN(imageBase, file.U64(opt + kOptImageBase, "ImageBase"));
  READ_OR_RETURN(sectionAlignment, file.U32(opt + kOptSectionAlignment, "SectionAlignment"));
  READ_OR_RETURN(fileAlignment, file.U32(opt + kOptFileAlignment, "FileAlignment"));
  READ_OR_RETURN(sizeOfImage, file.U32(opt + kOptSizeOfImage, "SizeOfImage"));
  READ_OR_RETURN(sizeOfHeaders, file.U32(opt + kOptSizeOfHeaders, "SizeOfHeaders"));
  READ_OR_RETURN(subsystem, file.U16(opt + kOptSubsystem, "Subsystem"));
  READ_OR_RETURN(dllCharacteristics, file.U16(opt + kOptDllCharacteristics, "DllCharacteristics"));
  READ_OR_RETURN(directoryCount, file.U32(opt + kOptNumberOfRvaAndSizes, "NumberOfRvaAndSizes"));
  image.magic = magic.value;
  image.addressOfEntryPoint = entry.value;
  image.imageBase = imageBase.value;
  image.sectionAlignment = sectionAlignment.value;
  image.fileAlignment = fileAlignment.value;
  image.sizeOfImage = sizeOfImage.value;
  image.sizeOfHeaders = sizeOfHeaders.value;
  image.subsystem = subsystem.value;
  image.dllCharacteristics = dllCharacteristics.value;

  if (directoryCount.value > kPeMaxDataDirectories ||
      kOptDataDirectories + kDataDirectorySize * directoryCount.value > optional.value.size) {
    return MakeError(ErrorKind::kBadValue, "NumberOfRvaAndSizes", opt + kOptNumberOfRvaAndSizes,
                     directoryCount.value);
  }
  image.dataDirectoryCount = directoryCount.value;
  for (uint32_t i = 0; i < directoryCount.value; ++i) {
    const uint64_t at = opt + kOptDataDirectories + kDataDirectorySize * i;
    READ_OR_RETURN(rva, file.U32(at, "data directory RVA"));
    READ_OR_RETURN(size, file.U32(at + 4, "data directory Size"));
    image.dataDirectories[i] = PeDataDirectory{rva.value, size.value};
  }

  // Headers: present in the file and inside the image.
  const uint64_t sectionTable = opt + optionalSize.value;
  const uint64_t sectionTableEnd = sectionTable + kSectionHeaderSize * sectionCount.value;
  if (image.sizeOfHeaders < sectionTableEnd || image.sizeOfHeaders > file.size) {
    return MakeError(ErrorKind::kOutOfBounds, "SizeOfHeaders", opt + kOptSizeOfHeaders, image.sizeOfHeaders);
  }
  if (image.sizeOfImage < image.sizeOfHeaders) {
    return MakeError(ErrorKind::kBadValue, "SizeOfImage", opt + kOptSizeOfImage, image.sizeOfImage);
  }

  for (uint32_t i = 0; i < image.sectionCount; ++i) {
    Error error = ParseSection(file, sectionTable + kSectionHeaderSize * i, image.sections[i]);
    if (!error.ok()) {
      return error;
    }
    error = CheckSectionPlacement(image, file, image.sections[i]);
    if (!error.ok()) {
      return error;
    }
  }

  if (image.SectionAt(image.addressOfEntryPoint) == nullptr) {
    return MakeError(ErrorKind::kOutOfBounds, "AddressOfEntryPoint", opt + kOptAddressOfEntryPoint,
                     image.addressOfEntryPoint);
  }

  if (image.dataDirectoryCount > kPeDirectoryBaseRelocation) {
    const PeDataDirectory relocs = image.dataDirectories[kPeDirectoryBaseRelocation];
    const uint64_t end = uint64_t{relocs.rva} + relocs.size;
    const uint64_t at = opt + kOptDataDirectories + kDataDirectorySize * kPeDirectoryBaseRelocation;
    if (relocs.size != 0 && end > image.sizeOfImage) {
      return MakeError(ErrorKind::kOutOfBounds, "base relocation directory", at, relocs.rva);
    }
    image.baseRelocation = relocs;
  }
  return image;
}

Result<PeLoadInfo> LoadPe(const PeImage& image, ByteSpan file, uint8_t* dest, uint64_t destSize, uint64_t newBase) {
  if (dest == nullptr || destSize < image.sizeOfImage) {
    return MakeError(ErrorKind::kBufferTooSmall, "SizeOfImage", 0, image.sizeOfImage);
  }
  for (uint64_t i = 0; i < image.sizeOfImage; ++i) {
    dest[i] = 0;
  }
  Error error = file.Copy(0, image.sizeOfHeaders, dest, "headers");
  if (!error.ok()) {
    return error;
  }
  for (uint32_t i = 0; i < image.sectionCount; ++i) {
    const PeSection& section = image.sections[i];
    const uint64_t end = uint64_t{section.virtualAddress} + section.CopiedSize();
    if (end > image.sizeOfImage) {
      return MakeError(ErrorKind::kOutOfBounds, "VirtualAddress", section.headerOffset + kSecVirtualAddress, end);
    }
    error = file.Copy(section.rawOffset, section.CopiedSize(), dest + section.virtualAddress, "section data");
    if (!error.ok()) {
      return error;
    }
  }

  PeLoadInfo info;
  info.base = newBase;
  info.entryPoint = newBase + image.addressOfEntryPoint;
  const uint64_t delta = newBase - image.imageBase;  // modular, as the loader's arithmetic is
  const ByteSpan loaded{dest, image.sizeOfImage, 0};
  READ_OR_RETURN(directory, loaded.Sub(image.baseRelocation.rva, image.baseRelocation.size, "base relocation directory"));

  uint64_t blockOffset = 0;
  while (blockOffset < directory.value.size) {
    const uint64_t blockRva = image.baseRelocation.rva + blockOffset;
    READ_OR_RETURN(pageRva, loaded.U32(blockRva, "relocation PageRVA"));
    READ_OR_RETURN(blockSize, loaded.U32(blockRva + 4, "relocation BlockSize"));
    if (blockSize.value < kRelocBlockHeaderSize || (blockSize.value & 1) != 0 ||
        blockSize.value > directory.value.size - blockOffset) {
      return MakeError(ErrorKind::kBadValue, "relocation BlockSize", blockRva + 4, blockSize.value);
    }
    for (uint64_t at = kRelocBlockHeaderSize; at < blockSize.value; at += 2) {
      const uint64_t entryRva = blockRva + at;
      READ_OR_RETURN(entry, loaded.U16(entryRva, "relocation entry"));
      const uint8_t type = static_cast<uint8_t>(entry.value >> 12);
      const uint64_t target = uint64_t{pageRva.value} + (entry.value & 0x0FFF);
      if (type == kPeRelBasedAbsolute) {
        continue;
      }
      if (type != kPeRelBasedDir64) {
        return MakeError(ErrorKind::kUnsupported, "relocation type", entryRva, type);
      }
      READ_OR_RETURN(original, loaded.U64(target, "relocation target"));
      const uint64_t fixed = original.value + delta;
      for (int b = 0; b < 8; ++b) {
        dest[target + b] = static_cast<uint8_t>(fixed >> (8 * b));
      }
      ++info.relocationsApplied;
    }
    blockOffset += blockSize.value;
  }
  return info;
}

}  // namespace qv::emu::formats
