#include "Traps.h"

#include "Port.h"
#include "Report.h"

extern "C" const uint64_t TrapStubs[32];

namespace qv::firmware {

namespace {

constexpr uint64_t kBreakpointVector = 3;
constexpr uint16_t kCodeSelector = 0x08;
constexpr uint8_t kInterruptGate = 0x8E;  // present, DPL 0, 64-bit interrupt gate
constexpr uint32_t kExceptionVectors = 32;

// 64-bit IDT gate descriptor (Intel SDM Vol. 3A, 6.14.1).
struct IdtGate {
  uint16_t offsetLow;
  uint16_t selector;
  uint8_t ist;
  uint8_t typeAttributes;
  uint16_t offsetMiddle;
  uint32_t offsetHigh;
  uint32_t reserved;
};
static_assert(sizeof(IdtGate) == 16);

struct __attribute__((packed)) IdtRegister {
  uint16_t limit;
  uint64_t base;
};

alignas(16) IdtGate mIdt[kExceptionVectors];
uint64_t mBreakpoints[kMaxBreakpoints];
uint32_t mBreakpointCount;

}  // namespace

void InstallTraps() {
  for (uint32_t v = 0; v < kExceptionVectors; ++v) {
    uint64_t stub = TrapStubs[v];
    mIdt[v] = IdtGate{static_cast<uint16_t>(stub), kCodeSelector, 0, kInterruptGate,
                      static_cast<uint16_t>(stub >> 16), static_cast<uint32_t>(stub >> 32), 0};
  }
  IdtRegister idtr{sizeof(mIdt) - 1, reinterpret_cast<uint64_t>(mIdt)};
  __asm__ volatile("lidt %0" : : "m"(idtr));
}

uint32_t BreakpointCount() { return mBreakpointCount; }

uint64_t BreakpointAt(uint32_t index) { return mBreakpoints[index]; }

}  // namespace qv::firmware

// INT3 is a trap: RIP already points past the one-byte instruction, so
// returning resumes after it (Intel SDM Vol. 3A, 6.5).
extern "C" void TrapDispatch(qv::firmware::TrapFrame* frame) {
  using namespace qv::firmware;
  if (frame->vector == kBreakpointVector) {
    if (mBreakpointCount < kMaxBreakpoints) {
      mBreakpoints[mBreakpointCount] = frame->rip - 1;
    }
    ++mBreakpointCount;
    return;
  }
  ReportFault(frame->vector, frame->errorCode, frame->rip, ReadCr2());
}
