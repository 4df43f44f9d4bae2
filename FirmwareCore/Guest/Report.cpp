#include "Report.h"

#include "Firmware.h"
#include "Handles.h"
#include "Platform.h"
#include "ServiceGate.h"
#include "Traps.h"

namespace qv::firmware {

namespace {

bool mReportStarted;

void ReportBreakpoints() {
  UINT32 count = BreakpointCount();
  for (UINT32 i = 0; i < count && i < kMaxBreakpoints; ++i) {
    Report(report::Breakpoint{BreakpointAt(i)});
  }
  Report(report::Breakpoints{count});
}

void ReportImageProtocols(EFI_HANDLE imageHandle) {
  const HandleRecord* record = HandleRecordOf(imageHandle);
  if (record == nullptr) {
    return;
  }
  for (UINT32 i = 0; i < record->protocolCount; ++i) {
    report::ImageProtocol p{{}, reinterpret_cast<UINT64>(record->protocols[i].interface)};
    __builtin_memcpy(p.guid, &record->protocols[i].guid, sizeof p.guid);
    Report(p);
  }
}

[[noreturn]] void End(ExitCode code) {
  Report(report::End{RecordsSent()});
  ExitMachine(code);
}

}  // namespace

void ReportBegin(report::Platform platform) {
  if (mReportStarted) {
    return;
  }
  mReportStarted = true;
  ResetRecordCount();
  Report(report::Begin{report::kMagic, report::kVersion, static_cast<UINT32>(platform)});
}

void ReportPlatform(UINT32 pciExpressId, UINT32 cmosPrintLevel) {
  Report(report::PciExpressWindow{kPciExpressBase, pciExpressId, 0});
  Report(report::CmosPrintLevel{cmosPrintLevel, 0});
}

void ReportImage(const LoadedDriver& driver, UINT64 stackTop) {
  Report(report::Image{driver.base, driver.size, driver.preferredBase, driver.entryPoint,
                       static_cast<UINT32>(driver.relocationsApplied), driver.subsystem});
  Report(report::ImageStack{stackTop});
}

void ReportEntryResult(EFI_STATUS status) {
  Report(report::Status{status});
  Report(report::Tpl{CurrentTpl()});
}

void ReportDebugMask(EFI_STATUS status, UINT64 level) { Report(report::DebugMask{status, level}); }

void ReportAfterEntryCall(UINT32 index, EFI_STATUS lookup, bool made, EFI_STATUS status, const UINT64* outCells,
                          UINT32 outCount) {
  report::AfterEntryCall record{index, made ? 1u : 0u, lookup, status, outCount, 0, {}};
  for (UINT32 i = 0; i < outCount && i < contract::scenario::kMaxCallArguments; ++i) {
    record.outCells[i] = outCells[i];
  }
  Report(record);
}

void ReportRunEndAndExit(EFI_HANDLE imageHandle) {
  ReportBreakpoints();
  ReportImageProtocols(imageHandle);
  End(ExitCode::kReportComplete);
}

void ReportNoResultAndExit() {
  Report(report::Tpl{CurrentTpl()});
  ReportBreakpoints();
  End(ExitCode::kReportComplete);
}

void ReportFault(UINT64 vector, UINT64 errorCode, UINT64 rip, UINT64 cr2) {
  ReportBegin(report::Platform::kUnknown);
  ReportBreakpoints();
  UINT32 service = CurrentService();
  Report(report::Fault{vector, errorCode, rip, cr2, service < contract::kServiceCount ? service : report::kNoService, 0,
                       CurrentCaller()});
  End(ExitCode::kFault);
}

void ReportFirmwareError(const char* what, const char* detail) {
  ReportBegin(report::Platform::kUnknown);
  static char text[512];
  UINT64 n = 0;
  auto append = [&](const char* s) {
    for (; s != nullptr && *s != '\0' && n < sizeof text; ++s) text[n++] = *s;
  };
  append(what);
  if (detail != nullptr && *detail != '\0') {
    append(" ");
    append(detail);
  }
  Report(report::FirmwareError{0}, text, n);
  End(ExitCode::kFirmwareError);
}

void ReportStoppedAndExit() {
  ReportBreakpoints();
  End(ExitCode::kFault);
}

}  // namespace qv::firmware
