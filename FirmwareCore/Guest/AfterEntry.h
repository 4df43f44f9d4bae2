// What other drivers do once the image's entry has returned: the firmware
// asks the Debug Mask protocol, when it is on the image handle, for the
// level the driver settled on, then makes the scenario's after-entry calls
// in order, each through the boot services as a driver would, and reports
// every outcome.
#pragma once

#include <Uefi.h>

#include "Scenario.h"

namespace qv::firmware {

void RunAfterEntryCalls(const Scenario& scenario, EFI_SYSTEM_TABLE* systemTable, EFI_HANDLE imageHandle);

}  // namespace qv::firmware
