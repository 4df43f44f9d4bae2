// The part of a run's result that the firmware reports, the same for both
// machines; each machine adds what it observes itself.
#pragma once

#include <Firmware/FirmwareReport.h>
#include <Report/RunResult.h>

namespace qv::emu {

// Sets the image, status, exit TPL, tables, call log, notes, pool figures,
// protocols on the image handle, the firmware's own breakpoint records and
// the tables it made read-only, and the stop: returned with a status, or a fault the firmware reported.
void ApplyFirmwareReport(const FirmwareReport& report, RunResult& result);

}  // namespace qv::emu
