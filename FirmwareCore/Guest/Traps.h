// The interrupt descriptor table: the breakpoint vector is recorded and
// resumed; every other exception is reported and ends the run.
#pragma once

#include <stdint.h>

namespace qv::firmware {

// What Guest/Traps.S leaves on the stack, lowest address first.
struct TrapFrame {
  uint64_t r15, r14, r13, r12, r11, r10, r9, r8;
  uint64_t rdi, rsi, rbp, rbx, rdx, rcx, rax;
  uint64_t vector;
  uint64_t errorCode;  // 0 for exceptions without one
  uint64_t rip, cs, rflags, rsp, ss;
};
static_assert(sizeof(TrapFrame) == 22 * 8);

inline constexpr uint32_t kMaxBreakpoints = 64;

void InstallTraps();

uint32_t BreakpointCount();            // every breakpoint taken
uint64_t BreakpointAt(uint32_t index); // the INT3's address, for the first kMaxBreakpoints

}  // namespace qv::firmware

extern "C" void TrapDispatch(qv::firmware::TrapFrame* frame);
