/*
 * Fills a run's result from the firmware's report and settles how the run stopped.
 * ApplyFirmwareReport copies the reported data and partway through calls DecideStop, which may
 * clear the status just copied. An exit code from the firmware leads to its records; without one
 * the machine's own stop and message are taken. KeepEntryStatus comes after the stop is final and
 * puts back a status that was cleared although the entry had returned before the failure.
 */
#include <Report/FromFirmware.h>

#include <Contract/EntryCall.h>
#include <Contract/ReportChannel.h>
#include <Firmware/ReportText.h>
#include <Firmware/Status.h>

#include <algorithm>

namespace qv::emu {

namespace {

constexpr uint32_t kExitReportComplete = static_cast<uint32_t>(contract::ExitCode::kReportComplete);

// The stop as the records tell it, for a firmware that completed its report.
void StopFromRecords(const FirmwareReport& report, RunResult& r) {
  // The preset value still in RAX means the entry gave no status, so the copied one is cleared and
  // the stop is a fault.
  if (report.status && *report.status == QV_ENTRY_UNSET_RAX) {
    r.status.reset();
    r.stop = StopKind::Fault;
    r.stopMessage = "entry did not set RAX (it returned with the value " + HexAddress(QV_ENTRY_UNSET_RAX) +
                    " the firmware put there before the call)";
  } else if (report.status) {
    r.stop = StopKind::Returned;
    r.stopMessage = "entry returned";
  } else if (!report.drivers.empty()) {
    r.stop = StopKind::NotStarted;  // a dispatch that never started the image: a result, not a hang
    r.stopMessage = "the image's driver file was not dispatched";
  } else {
    r.stop = StopKind::Hang;
    r.stopMessage = "the image did not return";
  }
}

void DecideStop(const FirmwareReport& report, const MachineEnd& end, RunResult& r) {
  if (!end.exitCode) {
    r.status.reset();
    r.stop = end.stop;
    r.stopMessage = end.message;
    return;
  }
  // Both are needed: a completion code with an incomplete report falls through to the fault cases
  // below.
  if (*end.exitCode == kExitReportComplete && report.complete) {
    StopFromRecords(report, r);
    return;
  }
  r.status.reset();
  r.stop = StopKind::Fault;
  if (report.fault) {
    r.stopMessage = DescribeFault(*report.fault);
  } else if (report.unprovided) {
    r.stopMessage = "guest fault: unknown service " + report.unprovided->service + " called from " +
                    HexAddress(report.unprovided->caller) + " (the firmware does not provide it)";
  } else {
    r.stopMessage = "guest fault: the firmware ended the run without a result (exit code " +
                    HexAddress(*end.exitCode) + ")";
  }
}

}  // namespace

void ApplyFirmwareReport(const FirmwareReport& report, const MachineEnd& end, RunResult& r) {
  if (report.image) {
    // The path is the one already in the result; it is saved across the assignment, which would
    // overwrite it.
    std::string path = r.image.path;
    r.image = *report.image;
    r.image.path = path;
  }
  // Set before DecideStop, which clears it for stops that have no valid status; the other order
  // would bring it back.
  r.status = report.status;
  for (const FirmwareTableRange& t : report.firmwareTables) {
    if (!t.open && std::find(r.readOnlyTables.begin(), r.readOnlyTables.end(), t.name) == r.readOnlyTables.end()) {
      r.readOnlyTables.push_back(t.name);
    }
  }
  DecideStop(report, end, r);
  r.tables = report.tables;
  r.imageHandleProtocols = report.imageProtocols;
  r.poolLeaks.clear();
  for (const auto& [address, block] : report.livePool) {
    r.poolLeaks.push_back(block);
  }
  r.pool = report.pool;
  r.notes = report.notes;
  r.calls = report.calls;
  r.dispatch = report.drivers;
  r.dispatchPasses = report.dispatchPasses;
  r.exitTpl = report.exitTpl;
  for (const UnprotectedSection& u : report.unprotected) {
    r.unprotectedSections.push_back(u.name + ": " + u.reason);
  }
  for (const ProtectedRange& p : report.protections) {
    r.protectedSections.push_back(p.name + " " + AccessWord(p.access));
  }
  r.debugMask = report.debugMask;
  r.afterEntry = report.afterEntry;
  for (uint64_t address : report.breakpoints) {
    r.breakpoints.push_back(BreakpointHit{address, 0});
  }
  // With 100 taken and 64 listed, the note says 100 were taken and the first 64 are listed.
  if (report.breakpointCount > report.breakpoints.size()) {
    r.notes.push_back(FirmwareNote{std::to_string(report.breakpointCount) + " breakpoints taken; the first " +
                                       std::to_string(report.breakpoints.size()) + " are listed",
                                   0});
  }
}

}  // namespace qv::emu

namespace qv::emu {

void KeepEntryStatus(const FirmwareReport& report, RunResult& r) {
  // A result that returned already has its status, and the preset RAX value is not one to restore.
  if (r.stop == StopKind::Returned || !report.status || *report.status == QV_ENTRY_UNSET_RAX) {
    return;
  }
  r.status = report.status;
  r.stopMessage = "after the entry returned " + StatusName(*report.status) + ": " + r.stopMessage;
}

}  // namespace qv::emu
