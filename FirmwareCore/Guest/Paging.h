// The firmware's own page tables on both machines (Guest/Start.S maps 0..4 GiB with
// 2 MiB pages): a 2 MiB page a guard or protection falls in is split into
// 4 KiB pages, which then get it (Intel SDM Vol. 3A, 4.5).
#pragma once

#include <stdint.h>

namespace qv::firmware {

// A PageProtector (Core/PageProtection.h). The first call turns on write
// protection for supervisor writes (CR0.WP) and, where the processor has
// it, no-execute (EFER.NXE).
void ProtectWithPageTables(uint64_t address, uint64_t size, uint32_t access);

// Start.S's identity map again, every 2 MiB page whole and writable: what
// an operating system the firmware hands over to expects to find.
void RestoreIdentityMap();

}  // namespace qv::firmware
