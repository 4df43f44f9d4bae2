/*
 * Joins the processor's debugger callbacks to the stub. Attach plants a breakpoint on the image's
 * entry; the first hit waits for gdb, and later stops are served until gdb resumes, detaches,
 * kills or disappears. Stopped runs while the guest is halted, StopRequested is the poll for an
 * interrupt, and Apply turns the stub's answer into processor state. Once detached, the guest runs
 * on without a debugger.
 */
#include <Gdb/Session.h>

namespace qv::emu::gdb {

namespace {

// Signals gdb shows for a run that did not return (GDB manual, E.3).
constexpr uint8_t kSigKill = 9;
constexpr uint8_t kSigSegv = 11;

}  // namespace

Session::Session(const Endpoint& endpoint, std::ostream& log) : server_(endpoint), log_(log) {
  log_ << "quorvalin-emu: gdb stub listening on " << server_.Address()
       << "; the image stops before its entry until gdb attaches" << std::endl;
}

void Session::Attach(Cpu& cpu, const Image& image, std::function<RunResult()> snapshot) {
  cpu_ = &cpu;
  target_ = std::make_unique<CpuTarget>(cpu, image, std::move(snapshot));
  stub_ = std::make_unique<Stub>(*target_, server_);
  entry_ = image.entry;
  cpu.AttachDebugger(this);
  cpu.InsertBreakpoint(entry_);
}

void Session::Stopped(const DebugStop& stop) {
  // Until the entry is reached there is no gdb to report to, so another stop is passed over.
  if (waitingForEntry_) {
    if (stop.kind != DebugStop::Breakpoint || stop.address != entry_) {
      return;
    }
    waitingForEntry_ = false;
    // The entry breakpoint is the session's own and is removed before gdb can see it.
    cpu_->RemoveBreakpoint(entry_);
    server_.Accept();
    log_ << "quorvalin-emu: gdb attached" << std::endl;
    attached_ = true;
    cpu_->SuspendBudget();
    // Not announced: a newly connected gdb asks for the stop reason itself with '?'.
    Apply(stub_->Serve(stop, false));
    return;
  }
  if (attached_) {
    Apply(stub_->Serve(stop, true));
  }
}

bool Session::StopRequested() {
  if (!attached_) return false;
  // Polling can itself discover that the connection has closed, so Connected is tested after it,
  // not before.
  bool interrupt = stub_->InterruptRequested();
  if (!server_.Connected()) {
    Detach();
    log_ << "quorvalin-emu: gdb went away; the run goes on" << std::endl;
    return false;
  }
  return interrupt;
}

void Session::Apply(Resume resume) {
  switch (resume) {
    // Single-stepping is set either way, so a continue after a step clears it.
    case Resume::Continue: cpu_->SetSingleStep(false); return;
    case Resume::Step: cpu_->SetSingleStep(true); return;
    case Resume::Detach:
      Detach();
      log_ << "quorvalin-emu: gdb detached; the run goes on" << std::endl;
      return;
    case Resume::Kill:
      Detach();
      cpu_->RequestStop(StopKind::Fault, "run ended by the debugger (kill)");
      return;
  }
}

// Breakpoints and watchpoints go too, since nobody is left to serve their stops. The budget
// suspended at attach starts again here.
void Session::Detach() {
  attached_ = false;
  cpu_->ClearBreakpointsAndWatchpoints();
  cpu_->AttachDebugger(nullptr);
  cpu_->RestartBudget();
  server_.Disconnect();
}

void Session::Finish(const RunResult& result) {
  // After a detach or a kill there is no client to tell.
  if (!attached_ || !server_.Connected()) return;
  if (result.stop == StopKind::Returned) {
    stub_->Exited(0);
  } else {
    stub_->Terminated(result.stopMessage.find("debugger") != std::string::npos ? kSigKill : kSigSegv);
  }
  server_.Disconnect();
}

}  // namespace qv::emu::gdb
