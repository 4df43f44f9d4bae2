#include <Volume/GuidText.h>

#include <Firmware/Guid.h>

#include <algorithm>

namespace qv::emu::volume {

// The volume readers keep their own GUID type (they stay freestanding); the
// text form is the one the host's Guid has.
std::optional<formats::FormatGuid> ParseGuidText(std::string_view text) {
  auto parsed = Guid::Parse(text);
  if (!parsed) {
    return std::nullopt;
  }
  formats::FormatGuid guid;
  guid.data1 = parsed->data1;
  guid.data2 = parsed->data2;
  guid.data3 = parsed->data3;
  std::copy(parsed->data4.begin(), parsed->data4.end(), guid.data4);
  return guid;
}

std::string GuidText(const formats::FormatGuid& guid) {
  Guid g;
  g.data1 = guid.data1;
  g.data2 = guid.data2;
  g.data3 = guid.data3;
  std::copy(guid.data4, guid.data4 + 8, g.data4.begin());
  return g.ToString(Guid::kNoBraces);
}

}  // namespace qv::emu::volume
