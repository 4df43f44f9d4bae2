// The processor's breakpoint instruction (Intel SDM Vol. 2A, INT3).
#include <Library/BaseLib.h>

VOID EFIAPI CpuBreakpoint (VOID) {
  __asm__ __volatile__ ("int3");
}
