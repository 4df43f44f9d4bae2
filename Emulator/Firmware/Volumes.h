// A scenario's firmware volumes, checked whole before the run (every file
// and section, with the reader the firmware's Firmware Volume 2 instances
// use), so a malformed volume is bad input rather than a surprise in mid-run.
#pragma once

#include <Firmware/FirmwareConfig.h>
#include <Firmware/Guid.h>
#include <Formats/FileKind.h>
#include <Formats/FirmwareVolume.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qv::emu {

struct VolumeFile {
  Guid name;
  uint8_t type = 0;
  uint8_t attributes = 0;         // FFS attributes
  std::span<const uint8_t> data;  // the contents after the file header
  formats::FfsFile ffs;
};

class Volume {
 public:
  // Throws InputError naming the file, the field and the offset when the
  // bytes are not a valid PI firmware volume.
  explicit Volume(VolumeConfig config);
  Volume(Volume&&) = default;
  Volume(const Volume&) = delete;
  Volume& operator=(const Volume&) = delete;

  const VolumeFile* FindFile(const Guid& name) const;
  // The contents of the `instance`-th (0-based) section of `type` in the
  // file, counted per type.
  std::optional<std::span<const uint8_t>> FindSection(const Guid& file, uint8_t type, uint64_t instance) const;
  const std::string& Path() const { return config_.path; }
  bool LargeFiles() const { return ffs3_; }
  const std::vector<VolumeFile>& Files() const { return files_; }

 private:
  VolumeConfig config_;  // owns the bytes every span points into
  bool ffs3_ = false;
  std::vector<VolumeFile> files_;
};

// "volume.fv: bad checksum: FFS header checksum at offset 0x48 (value 0x12)"
std::string DescribeFormatError(const std::string& path, const formats::Error& error);
// The same, and when the bytes look like another kind of file than `wanted`,
// "; the file looks like one firmware file (.ffs), not a firmware volume".
std::string DescribeFormatError(const std::string& path, const formats::Error& error, std::span<const uint8_t> bytes,
                                formats::FileKind wanted);

}  // namespace qv::emu
