// Host instance: a breakpoint becomes a call of the test's hook, and the
// seams that host tests plug are defined here.
#include <Library/BaseLib.h>
#include <Library/HostSeams.h>

extern "C" {
void (*gHostCpuBreakpointHook)(void) = nullptr;
void (*gHostDeadLoopHook)(volatile UINTN *Halt) = nullptr;
}

VOID EFIAPI CpuBreakpoint (VOID) {
  if (gHostCpuBreakpointHook != nullptr) {
    gHostCpuBreakpointHook ();
  }
}
