// Host callers of the volume walk: the name scratch comes from the heap.
// Not part of the freestanding readers.
#pragma once

#include <Formats/VolumeWalk.h>

#include <vector>

namespace qv::formats {

inline Result<VolumeWalkEnd> CheckVolume(const FirmwareVolume& volume, WalkVisitor& visitor) {
  std::vector<FileName> names(MaxFileCount(volume));
  return WalkVolume(volume, visitor, NameScratch{names.data(), names.size()});
}

}  // namespace qv::formats
