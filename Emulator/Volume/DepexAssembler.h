// Writes a DXE dependency expression (PI 1.8 Vol. 2, 10.7) from the text
// that inspect prints: opcodes separated by blanks, PUSH, BEFORE and AFTER
// followed by a GUID, e.g. "PUSH <GUID> PUSH <GUID> AND END".
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace qv::emu::volume {

// Throws VolumeError for an unknown word or an opcode without its GUID.
// The form of the result is not checked: malformed expressions can be
// written on purpose.
std::vector<uint8_t> AssembleDepex(std::string_view text);

}  // namespace qv::emu::volume
