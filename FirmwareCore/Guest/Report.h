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
// The entry's status and the TPL it left; then, once the calls after the
// entry are made, the rest of the run and the exit.
void ReportEntryResult(EFI_STATUS status);
[[noreturn]] void ReportRunEndAndExit(EFI_HANDLE imageHandle);
// What GetDebugMask reported after the entry, and each after-entry call:
// the lookup's status and, when the member was called, its status and
// the cells it was given, in argument order.
void ReportDebugMask(EFI_STATUS status, UINT64 level);
void ReportAfterEntryCall(UINT32 index, EFI_STATUS lookup, bool made, EFI_STATUS status, const UINT64* outCells,
                          UINT32 outCount);
// A dispatch whose subject never started: no status, no image protocols.
[[noreturn]] void ReportNoResultAndExit();
[[noreturn]] void ReportFault(UINT64 vector, UINT64 errorCode, UINT64 rip, UINT64 cr2);
// `what` and `detail` are joined by a space.
[[noreturn]] void ReportFirmwareError(const char* what, const char* detail);
// After an unprovided service: the run stops where it is.
[[noreturn]] void ReportStoppedAndExit();

}  // namespace qv::firmware
