// Writes PI firmware volumes (PI 1.8 Vol. 3): the volume header with its
// block map and checksum, FFS2 or FFS3 files with header and data
// checksums and state bits, 8-byte file and 4-byte section alignment, and
// the large-file and large-section headers when sizes need them.
#pragma once

#include <Formats/FirmwareVolume.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::emu::volume {

// A recipe that cannot be written (too large for its format, ...).
class VolumeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SectionRecipe {
  uint8_t type = formats::kSectionRaw;
  std::vector<uint8_t> body;  // contents after the section header
};

struct FileRecipe {
  formats::FormatGuid name;
  uint8_t type = formats::kFileTypeFreeform;
  bool dataChecksum = true;  // FFS_ATTRIB_CHECKSUM, or the fixed 0xAA when false
  std::vector<SectionRecipe> sections;
  // An already encoded file (an .ffs), placed as it is; the rest is unused.
  std::vector<uint8_t> prebuilt;
};

struct VolumeRecipe {
  bool ffs3 = false;
  bool erasePolarity = true;  // erased bytes read 0xFF
  uint32_t blockSize = 0x1000;
  std::vector<FileRecipe> files;
};

// One encoded section: the common header, or the extended one when the
// size does not fit 24 bits (PI 1.8 Vol. 3, 2.2.4).
std::vector<uint8_t> EncodeSection(const SectionRecipe& section);
// One encoded file (header, sections) for a volume of the given kind.
std::vector<uint8_t> EncodeFile(const FileRecipe& file, bool ffs3, bool erasePolarity);
// The whole volume, its length a multiple of the block size.
std::vector<uint8_t> BuildVolume(const VolumeRecipe& recipe);

// A user-interface section body: UCS-2 text with its terminating NUL (PI 1.8 Vol. 3, 2.2.4.15).
std::vector<uint8_t> UserInterfaceBody(const std::string& text);

}  // namespace qv::emu::volume
