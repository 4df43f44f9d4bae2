// Where the firmware's guards and image protections take effect: each is
// reported (Guard and Protect records, docs/firmware-report.md) and handed
// to the platform's protector. On QEMU the firmware's own page tables apply
// them; on the emulator the host applies the reported records, and there is
// no protector.
#pragma once

#include <stdint.h>

namespace qv::firmware {

inline constexpr uint32_t kPageRead = 1, kPageWrite = 2, kPageExecute = 4;  // 0: not present

using PageProtector = void (*)(uint64_t address, uint64_t size, uint32_t access);
void SetPageProtector(PageProtector protector);
// `address` and `size` are page-aligned.
void ProtectPages(uint64_t address, uint64_t size, uint32_t access);

}  // namespace qv::firmware
