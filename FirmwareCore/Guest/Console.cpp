#include "Console.h"

#include "Port.h"

namespace qv::firmware {

namespace {

contract::ReportDoorbell mDoorbell;
void (*mCompletionHook)();

}  // namespace

void DebugConsoleSink(const void* head, uint64_t headBytes, const void* tail, uint64_t tailBytes) {
  OutPortBytes(contract::kDebugConsolePort, head, headBytes);
  OutPortBytes(contract::kDebugConsolePort, tail, tailBytes);
}

void DoorbellSink(const void* head, uint64_t headBytes, const void* tail, uint64_t tailBytes) {
  mDoorbell = contract::ReportDoorbell{reinterpret_cast<uint64_t>(head), headBytes, reinterpret_cast<uint64_t>(tail),
                                       tailBytes};
  OutPort32(contract::kReportDoorbellPort, static_cast<uint32_t>(reinterpret_cast<uint64_t>(&mDoorbell)));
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
