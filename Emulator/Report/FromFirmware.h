// The part of a run's result that the firmware reports, the same for both
// machines, and the run's stop, decided here once for both from the
// records and how the machine ended; each machine adds what it observes
// itself.
#pragma once

#include <Firmware/FirmwareReport.h>
#include <Report/RunResult.h>

#include <optional>
#include <string>

namespace qv::emu {

// How the machine saw the run end.
struct MachineEnd {
  std::optional<uint32_t> exitCode;  // the firmware's, when it ended the run through the exit port
  StopKind stop = StopKind::Hang;    // else the machine's own stop: a processor fault, the budget, a time limit
  std::string message;               // and its words for it
};

// Sets the image, status, exit TPL, tables, call log, notes, pool figures,
// protocols on the image handle, the firmware's own breakpoint records and
// the tables it made read-only, what GetDebugMask and the after-entry calls
// gave, and the stop and its message.
void ApplyFirmwareReport(const FirmwareReport& report, const MachineEnd& end, RunResult& result);

// Once each machine has set the stop: a run that stopped after the entry
// had returned (an after-entry call faulted or hung) keeps the entry's
// status, and its message says the entry came back first.
void KeepEntryStatus(const FirmwareReport& report, RunResult& result);

}  // namespace qv::emu
