// After the image ran, on QEMU: the machine handed to a Linux kernel, as a
// board's firmware hands it to the operating system. The kernel, its
// initrd and its command line are the multiboot modules after the
// scenario (docs/qemu.md).
#pragma once

#include "Multiboot.h"

namespace qv::firmware {

// The modules a Linux boot brings: the scenario, the kernel (a bzImage),
// the initrd and the command line (text).
inline constexpr uint32_t kLinuxBootModules = 4;

// Checks the kernel's setup header, keeps the memory map, moves the kernel
// and the initrd to where they will run (out of the way of the image) and
// arranges for BootLinux to run once the report is complete. False with
// `why` set for a kernel, initrd or memory map it cannot use.
bool PrepareLinuxBoot(const MultibootInfo& info, const MultibootModule* modules, const char** why);

}  // namespace qv::firmware
