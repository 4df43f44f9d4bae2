// The C memory routines the compiler emits calls to; the guest build has no
// C library. Forward copies and fills move 64 bytes a turn of the loop, in
// eight-byte steps: each guest store to RAM is one of the emulator's slow
// operations, and each turn of a loop, like each repetition of a string
// instruction, is a block the emulated processor enters. On the emulator a
// long fill or copy goes to its memory engine instead (Contract/MemoryRequest.h).
#include "Memory.h"

#include <stddef.h>
#include <stdint.h>

#include <Contract/MemoryRequest.h>

#include "Port.h"

namespace qv::firmware {

namespace {

bool mMemoryEngine;
contract::MemoryRequest mRequest;

// Whether the engine did it; false without one or when the host declines.
bool EngineDid(contract::MemoryOperation operation, void* destination, uint64_t source, size_t length,
               uint64_t minimum = contract::kMemoryEngineMinimum, uint64_t step = 0) {
  if (!mMemoryEngine || length < minimum || length == 0) {
    return false;
  }
  mRequest.operation = operation;
  mRequest.destination = reinterpret_cast<uint64_t>(destination);
  mRequest.source = source;
  mRequest.length = length;
  mRequest.step = step;
  OutPort32(contract::kMemoryEnginePort, static_cast<uint32_t>(reinterpret_cast<uint64_t>(&mRequest)));
  return *static_cast<volatile uint64_t*>(&mRequest.done) != 0;
}

}  // namespace

void UseMemoryEngine() { mMemoryEngine = true; }

void WriteWordSequence(uint64_t* words, uint64_t count, uint64_t first, uint64_t step) {
  if (EngineDid(contract::MemoryOperation::kSequence, words, first, count * sizeof *words, 0, step)) {
    return;
  }
  for (uint64_t i = 0; i < count; ++i, first += step) {
    words[i] = first;
  }
}

void PublishThroughEngine(void* pages, const void* bytes, uint64_t length) {
  if (!EngineDid(contract::MemoryOperation::kMove, pages, reinterpret_cast<uint64_t>(bytes), length, 0)) {
    __builtin_memmove(pages, bytes, length);
  }
}

}  // namespace qv::firmware

extern "C" {

namespace {

using qv::firmware::EngineDid;
using qv::contract::MemoryOperation;

// 64 bytes from `s` to `d`, all read before any is written, so an overlap
// with the destination below the source stays correct.
inline void Move64(uint8_t* d, const uint8_t* s) {
  uint64_t w[8];
  for (int i = 0; i < 8; ++i) __builtin_memcpy(&w[i], s + 8 * i, 8);
  for (int i = 0; i < 8; ++i) __builtin_memcpy(d + 8 * i, &w[i], 8);
}

}  // namespace

void* memmove(void* destination, const void* source, size_t length) {
  if (EngineDid(MemoryOperation::kMove, destination, reinterpret_cast<uint64_t>(source), length)) {
    return destination;
  }
  auto* d = static_cast<uint8_t*>(destination);
  const auto* s = static_cast<const uint8_t*>(source);
  if (d <= s || d >= s + length) {
    for (; length >= 64; d += 64, s += 64, length -= 64) Move64(d, s);
    for (; length >= 8; d += 8, s += 8, length -= 8) {
      uint64_t w;
      __builtin_memcpy(&w, s, 8);
      __builtin_memcpy(d, &w, 8);
    }
    for (; length > 0; --length) *d++ = *s++;
  } else {
    // Overlapping with the destination above the source: copy backwards
    // (the direction flag is clear again after; UEFI 2.10, 2.3.4.1).
    d += length - 1;
    s += length - 1;
    __asm__ volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(length) : : "memory");
  }
  return destination;
}

void* memcpy(void* destination, const void* source, size_t length) { return memmove(destination, source, length); }

void* memset(void* buffer, int value, size_t length) {
  if (EngineDid(MemoryOperation::kFill, buffer, static_cast<uint8_t>(value), length)) {
    return buffer;
  }
  auto* b = static_cast<uint8_t*>(buffer);
  const uint64_t pattern = 0x0101010101010101ull * static_cast<uint8_t>(value);
  for (; length >= 64; b += 64, length -= 64) {
    for (int i = 0; i < 8; ++i) __builtin_memcpy(b + 8 * i, &pattern, 8);
  }
  for (; length >= 8; b += 8, length -= 8) __builtin_memcpy(b, &pattern, 8);
  for (; length > 0; --length) *b++ = static_cast<uint8_t>(value);
  return buffer;
}

int memcmp(const void* a, const void* b, size_t length) {
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < length; ++i) {
    if (x[i] != y[i]) {
      return x[i] < y[i] ? -1 : 1;
    }
  }
  return 0;
}

}  // extern "C"
