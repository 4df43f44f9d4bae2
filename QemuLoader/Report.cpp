/*
 * Writes the outcome of a run as console lines, mostly a keyword followed by fields separated by
 * spaces. ReportBegin opens the report, ReportSetup describes the machine and the loaded image,
 * and one of three closing functions finishes through End, which writes the last line and exits
 * QEMU. Apart from the flag for the opening line no state is held here: breakpoints, service
 * counts, tables and pool blocks are read by index from the modules that collect them.
 */
#include "Report.h"

#include "DebugConsole.h"
#include "Firmware.h"
#include "Handles.h"
#include "Pool.h"
#include "Protocols.h"
#include "Services.h"
#include "Traps.h"

namespace qv::loader {

namespace {

constexpr const char kReportVersion[] = "1";

bool mReportStarted;

void Field(const char* text) {
  ConsoleWriteChar(' ');
  ConsoleWrite(text);
}

void HexField(UINT64 value) {
  ConsoleWriteChar(' ');
  ConsoleWriteHex64(value);
}

void DecimalField(UINT64 value) {
  ConsoleWriteChar(' ');
  ConsoleWriteDecimal(value);
}

void ReportBreakpoints() {
  UINT32 count = BreakpointCount();
  // The count can exceed the number of addresses kept. The list stops at kMaxBreakpoints, while
  // the closing "breakpoints" line still gives the full count.
  for (UINT32 i = 0; i < count && i < kMaxBreakpoints; ++i) {
    ConsoleWrite("breakpoint");
    HexField(BreakpointAt(i));
    ConsoleEndLine();
  }
  ConsoleWrite("breakpoints");
  DecimalField(count);
  ConsoleEndLine();
}

void ReportServices() {
  for (UINT32 i = 0; i < ServiceCountTotal(); ++i) {
    const ServiceCount& count = ServiceCountAt(i);
    ConsoleWrite("service");
    Field(count.name);
    DecimalField(count.calls);
    DecimalField(count.injected);
    Field(count.provided ? "provided" : "unprovided");
    ConsoleEndLine();
  }
}

void ReportTables() {
  for (UINT32 i = 0; i < InstalledTableCount(); ++i) {
    const InstalledTable& table = InstalledTableAt(i);
    ConsoleWrite("table");
    DecimalField(table.key);
    DecimalField(table.size);
    ConsoleWriteChar(' ');
    // The table's bytes follow as one unbroken run of hexadecimal, two digits each, so a 36-byte
    // table takes 72 digits.
    for (UINT64 b = 0; b < table.size; ++b) {
      ConsoleWriteHex(table.bytes[b], 2);
    }
    ConsoleEndLine();
  }
}

void ReportPool() {
  for (UINT32 i = 0; i < PoolBlockCount(); ++i) {
    const PoolBlock& block = PoolBlockAt(i);
    // Freed blocks stay in the table with live cleared, so they have to be skipped here.
    if (!block.live) {
      continue;
    }
    ConsoleWrite("pool-leak");
    HexField(block.address);
    DecimalField(block.size);
    Field(block.owner);
    HexField(block.caller);
    ConsoleEndLine();
  }
}

void ReportImageProtocols(EFI_HANDLE imageHandle) {
  const HandleRecord* record = HandleRecordOf(imageHandle);
  // A handle without a record adds no lines, and the rest of the report goes on.
  if (record == nullptr) {
    return;
  }
  for (UINT32 i = 0; i < record->protocolCount; ++i) {
    ConsoleWrite("image-protocol ");
    ConsoleWriteGuid(&record->protocols[i].guid);
    ConsoleEndLine();
  }
}

[[noreturn]] void End(ExitCode code) {
  ConsoleWrite("qv-report end");
  ConsoleEndLine();
  ExitQemu(code);
}

}  // namespace

void ReportBegin() {
  // ReportFault and ReportLoaderError call this as well, so they can open the report if nothing
  // has yet; the flag keeps the opening line from appearing twice.
  if (mReportStarted) {
    return;
  }
  mReportStarted = true;
  ConsoleEndLine();  // the legacy BIOS may have left a partial line
  ConsoleWrite("qv-report begin");
  Field(kReportVersion);
  ConsoleEndLine();
}

void ReportSetup(UINT32 pciExpressId, UINT32 cmosPrintLevel, const LoadedDriver& driver) {
  ConsoleWrite("pcie-window");
  HexField(0x80000000);
  // Written by hand because HexField pads to 16 digits and this value has 32 bits, so 8 digits.
  ConsoleWrite(" 0x");
  ConsoleWriteHex(pciExpressId, 8);
  ConsoleEndLine();
  ConsoleWrite("cmos-print-level 0x");
  ConsoleWriteHex(cmosPrintLevel, 8);
  ConsoleEndLine();
  ConsoleWrite("image");
  HexField(driver.base);
  HexField(driver.size);
  HexField(driver.preferredBase);
  HexField(driver.entryPoint);
  DecimalField(driver.relocationsApplied);
  DecimalField(driver.subsystem);
  ConsoleEndLine();
}

void ReportResultAndExit(EFI_STATUS status, EFI_HANDLE imageHandle) {
  ConsoleWrite("status");
  HexField(status);
  ConsoleEndLine();
  ConsoleWrite("tpl");
  DecimalField(CurrentTpl());
  ConsoleEndLine();
  ReportTables();
  ReportBreakpoints();
  ReportPool();
  ReportImageProtocols(imageHandle);
  ReportServices();
  End(ExitCode::kReportComplete);
}

void ReportFault(UINT64 vector, UINT64 errorCode, UINT64 rip, UINT64 cr2) {
  ReportBegin();
  // The entry has not returned on this path, so there is no status to give; only breakpoints and
  // service calls precede the fault line.
  ReportBreakpoints();
  ReportServices();
  ConsoleWrite("fault");
  DecimalField(vector);
  HexField(errorCode);
  HexField(rip);
  // Written for every vector, but the processor sets CR2 only on a page fault (vector 14). For
  // others it says nothing about the fault.
  HexField(cr2);
  ConsoleEndLine();
  End(ExitCode::kFault);
}

void ReportLoaderError(const char* what, const char* detail) {
  ReportBegin();
  ConsoleWrite("loader-error ");
  ConsoleWrite(what);
  // Callers pass an empty detail when there is nothing to add, and the colon is then left out too.
  if (detail != nullptr && *detail != '\0') {
    ConsoleWrite(": ");
    ConsoleWrite(detail);
  }
  ConsoleEndLine();
  End(ExitCode::kLoaderError);
}

}  // namespace qv::loader
