// A tree view of a firmware volume, like a firmware image browser:
// volume -> files (name, type, size, state) -> sections (type, size,
// instance number among sections of that type), encapsulations opened.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>

namespace qv::emu::volume {

// Prints the tree of `bytes` as the volume walk (Formats/VolumeWalk.h)
// reads it; on a format error stops there, stores the reason in `reason`
// if given and returns false (the caller reports it, on its error stream).
bool InspectVolume(std::span<const uint8_t> bytes, std::ostream& out, std::string* reason = nullptr);

}  // namespace qv::emu::volume
