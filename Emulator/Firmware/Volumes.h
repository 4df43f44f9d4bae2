// The firmware volumes behind the Firmware Volume 2 instances: each volume
// is parsed once, when the firmware starts, into files and sections.
#pragma once

#include <Firmware/FirmwareConfig.h>
#include <Firmware/Guid.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qv::emu {

struct VolumeFile {
  Guid name;
  uint8_t type = 0;
  uint8_t attributes = 0;             // FFS attributes
  std::span<const uint8_t> data;      // the file's contents after its header
  struct Section {
    uint8_t type = 0;
    std::span<const uint8_t> data;    // the contents after the section header
  };
  std::vector<Section> leafSections;  // in file order
};

class Volume {
 public:
  // Throws InputError naming the file and the fault when the bytes are not a
  // valid PI firmware volume.
  explicit Volume(VolumeConfig config);

  const VolumeFile* FindFile(const Guid& name) const;
  // The `instance`-th (0-based) leaf section of `type` in the file;
  // type 0 (EFI_SECTION_ALL) counts every leaf section.
  std::optional<std::span<const uint8_t>> FindSection(const Guid& file, uint8_t type, uint64_t instance) const;
  const std::string& Path() const { return config_.path; }
  const std::vector<VolumeFile>& Files() const { return files_; }

 private:
  VolumeConfig config_;
  std::vector<VolumeFile> files_;
};

// EFI_FV_FILE_ATTRIBUTES for a file's FFS attributes (PI 1.8 Vol. 3, 3.4.1.4).
uint32_t FvFileAttributes(uint8_t ffsAttributes, bool largeFileSystem);

}  // namespace qv::emu
