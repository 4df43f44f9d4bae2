// The report the loader writes on QEMU's debug console, one fact per line
// (format: docs/qemu.md). The host reads it back after QEMU exits.
#pragma once

#include <Uefi.h>

#include "ImageLoader.h"

namespace qv::loader {

void ReportBegin();
void ReportSetup(UINT32 pciExpressId, UINT32 cmosPrintLevel, const LoadedDriver& driver);
// After the entry returned: status, tables, breakpoints, pool, protocols
// on the image handle, service calls; then ends the run.
[[noreturn]] void ReportResultAndExit(EFI_STATUS status, EFI_HANDLE imageHandle);
// A processor exception: what is known so far, the fault, then the end.
[[noreturn]] void ReportFault(UINT64 vector, UINT64 errorCode, UINT64 rip, UINT64 cr2);
// Bad modules or command line: the reason, then the end.
[[noreturn]] void ReportLoaderError(const char* what, const char* detail);

}  // namespace qv::loader
