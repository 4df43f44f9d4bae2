#include "BootMemoryMap.h"

namespace qv::firmware {

namespace {

bool Holds(const MemoryRange& r, uint64_t base, uint64_t length) {
  return r.type == kRangeMemory && length != 0 && base >= r.base && base - r.base <= r.length &&
         length <= r.length - (base - r.base);
}

}  // namespace

bool InsideMemory(const MemoryRange* ranges, uint32_t count, uint64_t base, uint64_t length) {
  for (uint32_t i = 0; i < count; ++i) {
    if (Holds(ranges[i], base, length)) {
      return true;
    }
  }
  return false;
}

uint32_t CarveMemoryRange(const MemoryRange* ranges, uint32_t count, uint64_t base, uint64_t length, uint32_t type,
                          MemoryRange* out, uint32_t capacity) {
  uint32_t written = 0;
  bool carved = false;
  auto put = [&](uint64_t b, uint64_t l, uint32_t t) {
    if (l == 0) return true;
    if (written == capacity) return false;
    out[written++] = MemoryRange{b, l, t};
    return true;
  };
  for (uint32_t i = 0; i < count; ++i) {
    const MemoryRange& r = ranges[i];
    if (carved || !Holds(r, base, length)) {
      if (!put(r.base, r.length, r.type)) return 0;
      continue;
    }
    carved = true;
    uint64_t end = base + length;
    if (!put(r.base, base - r.base, r.type) || !put(base, length, type) ||
        !put(end, r.base + r.length - end, r.type)) {
      return 0;
    }
  }
  return carved ? written : 0;
}

}  // namespace qv::firmware
