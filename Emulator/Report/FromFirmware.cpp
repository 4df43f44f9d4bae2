#include <Report/FromFirmware.h>

#include <Contract/EntryCall.h>

#include <algorithm>

namespace qv::emu {

void ApplyFirmwareReport(const FirmwareReport& report, RunResult& r) {
  if (report.image) {
    std::string path = r.image.path;
    r.image = *report.image;
    r.image.path = path;
  }
  r.status = report.status;
  for (const FirmwareTableRange& t : report.firmwareTables) {
    if (!t.open && std::find(r.readOnlyTables.begin(), r.readOnlyTables.end(), t.name) == r.readOnlyTables.end()) {
      r.readOnlyTables.push_back(t.name);
    }
  }
  if (report.status && *report.status == QV_ENTRY_UNSET_RAX) {
    r.status.reset();
    r.stop = StopKind::Fault;
    r.stopMessage = "entry did not set RAX (it returned with the value " + HexAddress(QV_ENTRY_UNSET_RAX) +
                    " the firmware put there before the call)";
  } else if (report.status) {
    r.stop = StopKind::Returned;
    r.stopMessage = "entry returned";
  } else if (report.fault) {
    r.stop = StopKind::Fault;
    r.stopMessage = DescribeFault(*report.fault);
  } else if (report.unprovided) {
    r.stop = StopKind::Fault;
    r.stopMessage = "unknown service " + report.unprovided->service + " called from " +
                    HexAddress(report.unprovided->caller) + " (the firmware does not provide it)";
  } else {
    r.stop = StopKind::Hang;
    r.stopMessage = "the image did not return";
  }
  if (report.complete && !report.status && !report.drivers.empty()) {
    r.stop = StopKind::Returned;  // a dispatch that never started the image: a result, not a hang
    r.stopMessage = "the image's driver file was not dispatched";
  }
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
  for (uint64_t address : report.breakpoints) {
    r.breakpoints.push_back(BreakpointHit{address, 0});
  }
  if (report.breakpointCount > report.breakpoints.size()) {
    r.notes.push_back(FirmwareNote{std::to_string(report.breakpointCount) + " breakpoints taken; the first " +
                                       std::to_string(report.breakpoints.size()) + " are listed",
                                   0});
  }
}

}  // namespace qv::emu
