// The emulator's memory engine, as the firmware and the host both see it: a
// fill, a move or a sequence of words (a page table's entries) of guest RAM
// asked for with one 32-bit write of the request's address to
// kMemoryEnginePort, and done by the host in one step.
// On the emulator every guest store to RAM is one of its slowest
// operations, and a pool buffer's slack alone is a page of them. QEMU has
// no engine; there, and whenever the host declines, the firmware does the
// work itself, with the same bytes as the result.
#pragma once

#include <stdint.h>

namespace qv::contract {

inline constexpr uint16_t kMemoryEnginePort = 0x408;
// Below this many bytes the firmware's own loop costs fewer stores than a
// request.
inline constexpr uint64_t kMemoryEngineMinimum = 256;

// kSequence writes eight-byte words: the first is `source`, each next one
// `step` more; `length` is a multiple of eight.
enum class MemoryOperation : uint64_t { kFill = 1, kMove = 2, kSequence = 3 };

struct MemoryRequest {
  MemoryOperation operation;
  uint64_t destination;
  uint64_t source;  // the fill byte, for a fill; the first word, for a sequence
  uint64_t length;
  uint64_t step;  // for a sequence
  uint64_t done;  // written by the host: 1 when done, 0 when declined
};
static_assert(sizeof(MemoryRequest) == 48);

}  // namespace qv::contract
