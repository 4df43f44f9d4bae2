// The guest's C memory routines (memmove, memset, memcmp) are in Memory.cpp.
#pragma once

#include <stdint.h>

namespace qv::firmware {

// On the emulator: long fills and copies go to the host's memory engine
// (Contract/MemoryRequest.h) from now on.
void UseMemoryEngine();

// `count` words from `first` up by `step` (a page table's entries): on the
// emulator one engine request, elsewhere a store each.
void WriteWordSequence(uint64_t* words, uint64_t count, uint64_t first, uint64_t step);

// A table publisher (TableProtection.h): one engine copy whatever the
// length, so that the host writes the table's pages in one step.
void PublishThroughEngine(void* pages, const void* bytes, uint64_t length);

}  // namespace qv::firmware
