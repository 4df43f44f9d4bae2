// The host's side of the memory engine (FirmwareCore/Core/MemoryRequest.h):
// the firmware's long fills and copies of guest RAM, done in one step.
#pragma once

#include <Cpu/Cpu.h>

#include <cstdint>

namespace qv::emu {

// Serves the request at guest address `request` and writes back whether it
// was done. It declines (and the firmware then does the work itself, store
// by store, exactly as before) when `enabled` is false, when the request is
// malformed, and when a range is not RAM or a page of it is protected
// against the access: the firmware's own stores must meet the guard pages
// as they would without the engine.
void ServeMemoryRequest(Cpu& cpu, uint64_t request, bool enabled);

}  // namespace qv::emu
