// The memory map an operating system is handed, in the e820 form Linux's
// boot_params carries (Linux Documentation/x86/zero-page.rst): the ranges
// the platform reported, with the firmware's own keeps carved out of RAM.
#pragma once

#include <stdint.h>

namespace qv::firmware {

// Address range types (ACPI 6.5, 15.1).
inline constexpr uint32_t kRangeMemory = 1;
inline constexpr uint32_t kRangeReserved = 2;
inline constexpr uint32_t kRangeAcpi = 3;  // ACPI tables, reclaimable once read

struct MemoryRange {
  uint64_t base;
  uint64_t length;
  uint32_t type;
};

// Whether [base, base + length) lies inside one memory range.
bool InsideMemory(const MemoryRange* ranges, uint32_t count, uint64_t base, uint64_t length);

// Copies `ranges` to `out` with [base, base + length) given `type`: the
// memory range that holds it is split in up to three. Returns the number of
// ranges written; 0 when the carved range is not inside one memory range or
// `out` is too small.
uint32_t CarveMemoryRange(const MemoryRange* ranges, uint32_t count, uint64_t base, uint64_t length, uint32_t type,
                          MemoryRange* out, uint32_t capacity);

}  // namespace qv::firmware
