#include "Console.h"

#include "Port.h"

namespace qv::firmware {

namespace {

void (*mCompletionHook)();

}  // namespace

void DebugConsoleSink(const void* head, uint64_t headBytes, const void* tail, uint64_t tailBytes) {
  OutPortBytes(contract::kDebugConsolePort, head, headBytes);
  OutPortBytes(contract::kDebugConsolePort, tail, tailBytes);
}

void DoorbellSink(const void* head, uint64_t headBytes, const void* tail, uint64_t tailBytes) {
  // The record's pieces in registers (Contract/ReportChannel.h): a store
  // is one of the emulator's slowest operations.
  __asm__ volatile("outl %%eax, %%dx"
                   :
                   : "a"(0), "d"(contract::kReportDoorbellPort), "S"(head), "c"(headBytes), "D"(tail), "b"(tailBytes)
                   : "memory");
}

void SetCompletionHook(void (*hook)()) { mCompletionHook = hook; }

void ExitMachine(ExitCode code) {
  if (code == ExitCode::kReportComplete && mCompletionHook != nullptr) {
    auto hook = mCompletionHook;
    mCompletionHook = nullptr;
    hook();
  }
  OutPort32(contract::kDebugExitPort, static_cast<uint32_t>(code));
  Halt();  // without the exit device: stop here; the host's time limit ends the run
}

}  // namespace qv::firmware
