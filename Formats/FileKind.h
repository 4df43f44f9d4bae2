// What a file looks like from its first bytes, to tell a user who gave one
// kind of file where another was wanted. Only a guess: the readers still
// check everything.
#pragma once

#include <stdint.h>

namespace qv::formats {

enum class FileKind { kUnknown, kVolume, kFfsFile, kPeImage, kAcpiTable };

// A volume has "_FVH" at 0x28 (PI 1.8 Vol. 3, 3.2.1); a PE image "MZ" at 0
// (PE/COFF 3.1); one FFS file gives its own length in its 24-bit Size at
// 0x14, or 0xFFFFFF and ExtendedSize at 0x18 (PI 1.8 Vol. 3, 2.2.3); an ACPI
// table four printable signature bytes and its Length at 4 (ACPI 6.5, 5.2.6).
inline FileKind GuessFileKind(const uint8_t* data, uint64_t size) {
  auto u32 = [&](uint64_t at) {
    return static_cast<uint32_t>(data[at] | data[at + 1] << 8 | data[at + 2] << 16) |
           static_cast<uint32_t>(data[at + 3]) << 24;
  };
  if (size >= 0x2C && u32(0x28) == 0x4856465F) {
    return FileKind::kVolume;
  }
  if (size >= 2 && data[0] == 'M' && data[1] == 'Z') {
    return FileKind::kPeImage;
  }
  if (size >= 24) {
    const uint32_t small = u32(0x14) & 0xFFFFFF;
    if (small == size || (small == 0xFFFFFF && size >= 32 && u32(0x18) == size && u32(0x1C) == 0)) {
      return FileKind::kFfsFile;
    }
  }
  if (size >= 36 && u32(4) == size) {
    bool printable = true;
    for (int i = 0; i < 4; ++i) {
      printable = printable && data[i] >= 0x20 && data[i] < 0x7F;
    }
    if (printable) {
      return FileKind::kAcpiTable;
    }
  }
  return FileKind::kUnknown;
}

inline const char* FileKindName(FileKind kind) {
  switch (kind) {
    case FileKind::kVolume: return "a firmware volume";
    case FileKind::kFfsFile: return "one firmware file (.ffs)";
    case FileKind::kPeImage: return "a PE image";
    case FileKind::kAcpiTable: return "an ACPI table";
    case FileKind::kUnknown: break;
  }
  return "";
}

}  // namespace qv::formats
