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

// 64-bit task-state segment (Intel SDM Vol. 3A, 8.7): only its interrupt
// stack table is used, so a page fault on a guard page below the stack, and
// a double fault, run on a stack of their own.
struct __attribute__((packed)) TaskState {
  uint32_t reserved0;
  uint64_t rsp[3];
  uint64_t reserved1;
  uint64_t ist[7];
  uint64_t reserved2;
  uint16_t reserved3;
  uint16_t ioMapBase;
};
static_assert(sizeof(TaskState) == 104);

struct __attribute__((packed)) GdtRegister {
  uint16_t limit;
  uint64_t base;
};

constexpr uint64_t kDoubleFaultVector = 8;
constexpr uint64_t kPageFaultVector = 14;
constexpr uint16_t kTaskStateSelector = 0x18;

alignas(16) IdtGate mIdt[kExceptionVectors];
alignas(16) uint8_t mTrapStack[16 * 1024];
TaskState mTaskState;
// Guest/Start.S's code and data descriptors, then the task-state segment's
// 16-byte system descriptor.
alignas(8) uint64_t mGdt[5] = {0, 0x00AF9A000000FFFF, 0x00CF92000000FFFF, 0, 0};

void LoadTaskState() {
  mTaskState.ist[0] = reinterpret_cast<uint64_t>(mTrapStack + sizeof mTrapStack);
  mTaskState.ioMapBase = sizeof(TaskState);
  uint64_t base = reinterpret_cast<uint64_t>(&mTaskState);
  uint64_t limit = sizeof(TaskState) - 1;
  mGdt[3] = (limit & 0xFFFF) | ((base & 0xFFFFFF) << 16) | (uint64_t{0x89} << 40) | (((limit >> 16) & 0xF) << 48) |
            (((base >> 24) & 0xFF) << 56);  // present, 64-bit TSS (available)
  mGdt[4] = base >> 32;
  GdtRegister gdtr{sizeof(mGdt) - 1, reinterpret_cast<uint64_t>(mGdt)};
  __asm__ volatile("lgdt %0" : : "m"(gdtr));
  __asm__ volatile("ltr %0" : : "r"(kTaskStateSelector));
}
uint64_t mBreakpoints[kMaxBreakpoints];
uint32_t mBreakpointCount;

}  // namespace

void InstallTraps() {
  LoadTaskState();
  for (uint32_t v = 0; v < kExceptionVectors; ++v) {
    uint64_t stub = TrapStubs[v];
    uint8_t ist = v == kDoubleFaultVector || v == kPageFaultVector ? 1 : 0;
    mIdt[v] = IdtGate{static_cast<uint16_t>(stub), kCodeSelector, ist, kInterruptGate,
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
