/*
 * Stands in for the board's serial hook; its status and call log are globals that outlive a test,
 * so ResetPlatformHook must run before the next one relies on them.
 */
#include "Tests/Library/SerialConsole/TestPlatformHook.h"

#include <Library/PlatformHookLib.h>

#include "Kit/HostIoLib/HostBus.h"

namespace qv::test {

RETURN_STATUS gPlatformHookStatus = RETURN_SUCCESS;
std::vector<std::size_t> gPlatformHookCalls;

void ResetPlatformHook() {
  gPlatformHookStatus = RETURN_SUCCESS;
  gPlatformHookCalls.clear();
}

}  // namespace qv::test

RETURN_STATUS EFIAPI PlatformHookSerialPortInitialize(VOID) {
  qv::test::gPlatformHookCalls.push_back(qv::host::AccessLog().size());
  return qv::test::gPlatformHookStatus;
}
