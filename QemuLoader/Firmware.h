// The DXE firmware the loader offers the image: system table, boot and
// runtime services, the HOB list, and the protocols the board's other
// drivers would have installed.
#pragma once

#include <Uefi.h>

namespace qv::loader {

EFI_BOOT_SERVICES* BuildBootServices();
EFI_RUNTIME_SERVICES* BuildRuntimeServices();
// The PHIT HOB and the end HOB (PI 1.8 Vol. 3, 5.3 and 5.8).
VOID* BuildHobList(UINT64 memoryBottom, UINT64 memoryTop);
EFI_SYSTEM_TABLE* BuildSystemTable(EFI_BOOT_SERVICES* boot, EFI_RUNTIME_SERVICES* runtime, VOID* hobList);

// The task priority level the image left behind.
EFI_TPL CurrentTpl();

// CRC-32 of UEFI table headers and CalculateCrc32 (UEFI 2.10, 4.2.1).
UINT32 Crc32(const VOID* data, UINTN size);

}  // namespace qv::loader
