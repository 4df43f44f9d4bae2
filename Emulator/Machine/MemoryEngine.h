// The host's side of the memory engine (Contract/MemoryRequest.h):
// the firmware's long fills and copies of guest RAM and its page tables'
// entries, each done in one step.
#pragma once

#include <Contract/MemoryRequest.h>
#include <Cpu/Cpu.h>

namespace qv::emu {

// Does the fill, move or sequence, or declines it (false, nothing written) when it is
// malformed or a range is not RAM or a page of it is protected against the
// access: the firmware then does the work itself, store by store, and its
// stores meet the guard pages as they would without the engine.
bool DoMemoryRequest(Cpu& cpu, const contract::MemoryRequest& request);

}  // namespace qv::emu
