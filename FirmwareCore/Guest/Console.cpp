#include "Console.h"

#include "Port.h"

namespace qv::firmware {

namespace {

contract::ReportPiece mPiece;
void (*mCompletionHook)();

}  // namespace

void DebugConsoleSink(const char* text, uint64_t length, bool ends) {
  for (uint64_t i = 0; i < length; ++i) {
    OutPort8(contract::kDebugConsolePort, static_cast<uint8_t>(text[i]));
  }
  if (ends) {
    OutPort8(contract::kDebugConsolePort, '\n');
  }
}

void DoorbellSink(const char* text, uint64_t length, bool ends) {
  mPiece = contract::ReportPiece{reinterpret_cast<uint64_t>(text), length, ends ? 1u : 0u};
  OutPort32(contract::kReportDoorbellPort, static_cast<uint32_t>(reinterpret_cast<uint64_t>(&mPiece)));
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
