// The run's records on the report channel (docs/firmware-report.md), from
// the first to the exit.
#pragma once

#include <Uefi.h>

#include "Console.h"
#include "ImageLoader.h"
#include "ReportChannel.h"

namespace qv::firmware {

void ReportBegin(report::Platform platform);
void ReportPlatform(UINT32 pciExpressId, UINT32 cmosPrintLevel);  // q35 only
void ReportImage(const LoadedDriver& driver, UINT64 stackTop);
[[noreturn]] void ReportResultAndExit(EFI_STATUS status, EFI_HANDLE imageHandle);
// A dispatch whose subject never started: no status, no image protocols.
[[noreturn]] void ReportNoResultAndExit();
[[noreturn]] void ReportFault(UINT64 vector, UINT64 errorCode, UINT64 rip, UINT64 cr2);
// `what` and `detail` are joined by a space.
[[noreturn]] void ReportFirmwareError(const char* what, const char* detail);
// After an unprovided service: the run stops where it is.
[[noreturn]] void ReportStoppedAndExit();

}  // namespace qv::firmware
