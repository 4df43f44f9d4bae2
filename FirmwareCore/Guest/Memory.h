// The guest's C memory routines (memmove, memset, memcmp) are in Memory.cpp.
#pragma once

namespace qv::firmware {

// On the emulator: long fills and copies go to the host's memory engine
// (MemoryRequest.h) from now on.
void UseMemoryEngine();

}  // namespace qv::firmware
