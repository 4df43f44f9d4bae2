// Registry text form of a GUID, "0A6A8929-E21C-4293-883B-425EB8013A2D"
// (UEFI 2.10, Appendix A), for the volume tools.
#pragma once

#include <Formats/FirmwareVolume.h>

#include <optional>
#include <string>
#include <string_view>

namespace qv::emu::volume {

// Accepts the form with or without braces, any hex case.
std::optional<formats::FormatGuid> ParseGuidText(std::string_view text);
// Upper-case, without braces.
std::string GuidText(const formats::FormatGuid& guid);

}  // namespace qv::emu::volume
