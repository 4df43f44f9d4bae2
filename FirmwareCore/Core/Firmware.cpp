/*
 * Puts the firmware's shared stores back to their starting state between runs and turns table
 * guards off.
 */
#include "Firmware.h"

#include "Handles.h"
#include "Pool.h"
#include "ServiceGate.h"
#include "TableProtection.h"

namespace qv::firmware {

void ResetFirmware(const PoolBacking* backing) {
  ResetHandles();
  ResetPool(backing);
  ResetServiceGate();
  ResetVariables();
  ResetAcpiTables();
  SetTableGuards(false);
}

}  // namespace qv::firmware
