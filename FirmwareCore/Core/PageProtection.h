// Where the firmware's guards and image protections take effect: each is
// reported (Guard and Protect records, docs/firmware-report.md) and handed
// to the platform's protector: on both machines the firmware's own page
// tables (Guest/Paging.h), which the processor walks; the core's host build
// has none.
#pragma once

#include <stdint.h>

namespace qv::firmware {

inline constexpr uint64_t kPageSize = 4096;  // UEFI 2.10, 7.2: pages are 4 KiB
inline constexpr uint32_t kPageRead = 1, kPageWrite = 2, kPageExecute = 4;  // 0: not present

using PageProtector = void (*)(uint64_t address, uint64_t size, uint32_t access);
void SetPageProtector(PageProtector protector);
// `address` and `size` are page-aligned.
void ProtectPages(uint64_t address, uint64_t size, uint32_t access);

}  // namespace qv::firmware
