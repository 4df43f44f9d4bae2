#include "Report.h"

#include "Firmware.h"
#include "Handles.h"
#include "ReportWriter.h"
#include "ServiceGate.h"
#include "Traps.h"

namespace qv::firmware {

namespace {

constexpr const char kReportVersion[] = "2";

bool mReportStarted;

void ReportBreakpoints() {
  UINT32 count = BreakpointCount();
  for (UINT32 i = 0; i < count && i < kMaxBreakpoints; ++i) {
    ReportLine("breakpoint").Hex(BreakpointAt(i)).End();
  }
  ReportLine("breakpoints").Decimal(count).End();
}

void ReportImageProtocols(EFI_HANDLE imageHandle) {
  const HandleRecord* record = HandleRecordOf(imageHandle);
  if (record == nullptr) {
    return;
  }
  for (UINT32 i = 0; i < record->protocolCount; ++i) {
    ReportLine("image-protocol").Guid(&record->protocols[i].guid).Hex(reinterpret_cast<UINT64>(record->protocols[i].interface)).End();
  }
}

[[noreturn]] void End(ExitCode code) {
  ReportLine("qv-report end").End();
  ExitMachine(code);
}

}  // namespace

void ReportBegin(const char* platform) {
  if (mReportStarted) {
    return;
  }
  mReportStarted = true;
  ReportLine("").End();  // a firmware before us may have left a partial line
  ReportLine("qv-report begin").Word(kReportVersion).End();
  ReportLine("platform").Word(platform).End();
}

void ReportPlatform(UINT32 pciExpressId, UINT32 cmosPrintLevel) {
  ReportLine("pcie-window").Hex(0x80000000).Hex(pciExpressId).End();
  ReportLine("cmos-print-level").Hex(cmosPrintLevel).End();
}

void ReportImage(const LoadedDriver& driver, UINT64 stackTop) {
  ReportLine("image").Hex(driver.base).Hex(driver.size).Hex(driver.preferredBase).Hex(driver.entryPoint)
      .Decimal(driver.relocationsApplied).Decimal(driver.subsystem).End();
  ReportLine("image-stack").Hex(stackTop).End();
}

void ReportResultAndExit(EFI_STATUS status, EFI_HANDLE imageHandle) {
  ReportLine("status").Hex(status).End();
  ReportLine("tpl").Decimal(CurrentTpl()).End();
  ReportBreakpoints();
  ReportImageProtocols(imageHandle);
  End(ExitCode::kReportComplete);
}

void ReportNoResultAndExit() {
  ReportLine("tpl").Decimal(CurrentTpl()).End();
  ReportBreakpoints();
  End(ExitCode::kReportComplete);
}

void ReportFault(UINT64 vector, UINT64 errorCode, UINT64 rip, UINT64 cr2) {
  ReportBegin("unknown");
  ReportBreakpoints();
  UINT32 service = CurrentService();
  ReportLine("fault").Decimal(vector).Hex(errorCode).Hex(rip).Hex(cr2)
      .Word(service < contract::kServiceCount ? contract::kServices[service].name : "-").Hex(CurrentCaller()).End();
  End(ExitCode::kFault);
}

void ReportFirmwareError(const char* what, const char* detail) {
  ReportBegin("unknown");
  ReportLine line("firmware-error");
  line.Text(what);
  if (detail != nullptr && *detail != '\0') {
    line.Text(detail);
  }
  line.End();
  End(ExitCode::kFirmwareError);
}

void ReportStoppedAndExit() {
  ReportBreakpoints();
  End(ExitCode::kFault);
}

}  // namespace qv::firmware
