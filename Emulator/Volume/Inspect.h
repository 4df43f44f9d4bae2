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

// The same for one encoded firmware file (an .ffs, as `mkfv --single-file`
// writes it): its header, sections and dependency expression, offsets from
// the file's start. It is read by the same walk, inside a volume made for it
// whose erased bytes match the file's state byte.
bool InspectFirmwareFile(std::span<const uint8_t> bytes, std::ostream& out, std::string* reason = nullptr);

// A volume, a lone firmware file, or an error that says what the bytes look
// like instead ("...; the file looks like a PE image, not a firmware volume
// or one firmware file (.ffs)").
bool InspectAny(std::span<const uint8_t> bytes, std::ostream& out, std::string* reason);

}  // namespace qv::emu::volume
