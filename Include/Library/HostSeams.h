// Seams that let host tests observe what the image does with the processor:
// a breakpoint and the assertion dead loop. On the image they compile to
// nothing; their host definitions live in the host-only kit files.
#pragma once

#include <Base.h>

#if defined (QUORVALIN_HOST)
extern "C" {
// Called for each CpuBreakpoint on the host instead of a trap.
extern void (*gHostCpuBreakpointHook)(void);
// Called on each turn of the dead loop's halt with the halt variable; a
// hook that writes non-zero into it releases the halt, as a debugger would.
extern void (*gHostDeadLoopHook)(volatile UINTN *Halt);
}
#define HOST_DEAD_LOOP_SEAM(Halt)  do { if (gHostDeadLoopHook != nullptr) { gHostDeadLoopHook (Halt); } } while (FALSE)
#else
#define HOST_DEAD_LOOP_SEAM(Halt)  do { } while (FALSE)
#endif
