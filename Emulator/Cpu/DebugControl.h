// What a debugger asked the processor to stop at: breakpoints (counted),
// watchpoints, a single step, and its request to interrupt, asked every
// few thousand instructions. Breakpoints and watchpoints are the
// processor's hooks (Cpu::AttachDebugger): guest memory is never patched.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace qv::emu {

enum class WatchKind { Write, Read, Access };

struct DebugStop {
  enum Kind {
    Breakpoint,  // before the instruction at `address` runs
    Step,        // one instruction done; `address` is the next
    Watchpoint,  // the instruction that touched `address` (data) is done
    Trap,        // the guest executed int3; `address` is the instruction after it
    Interrupt,   // CpuDebugger::StopRequested said so
  };
  Kind kind = Breakpoint;
  uint64_t address = 0;
  WatchKind watch = WatchKind::Write;
};

class CpuDebugger {
 public:
  virtual ~CpuDebugger() = default;
  // A stop condition hit. The processor waits inside this call; registers
  // and memory may be read and written, and the next stop chosen
  // (SetSingleStep, breakpoints), before it returns and the guest resumes.
  virtual void Stopped(const DebugStop& stop) = 0;
  // Asked every few thousand instructions while the guest runs.
  virtual bool StopRequested() = 0;
};

class DebugControl {
 public:
  void Attach(CpuDebugger* debugger) { debugger_ = debugger; }
  CpuDebugger* Debugger() const { return debugger_; }

  void InsertBreakpoint(uint64_t address) { ++breakpoints_[address]; }
  bool RemoveBreakpoint(uint64_t address);
  void InsertWatchpoint(uint64_t address, uint64_t length, WatchKind kind);
  bool RemoveWatchpoint(uint64_t address, uint64_t length, WatchKind kind);
  void Clear();
  void SetSingleStep(bool on) { singleStep_ = on; }

  // Before the instruction at `address` runs: the stop it makes, if any
  // (a watchpoint the last instruction hit first).
  std::optional<DebugStop> BeforeInstruction(uint64_t address);
  // Whether guest data accesses are to be looked at now.
  bool Watching() const { return debugger_ != nullptr && !watches_.empty() && !pendingWatch_; }
  // A guest data access; a hit stops before the next instruction, as x86
  // data breakpoints do (Intel SDM Vol. 3B, 18.2.5: trap-class).
  void Accessed(bool write, uint64_t address, uint64_t size);
  // The guest's int3 stopped the run; `next`, the instruction after it,
  // has not run yet, so a step does not stop there.
  void Trapped(uint64_t next) { skipStepAt_ = next; }

 private:
  struct Watch {
    uint64_t address, length;
    WatchKind kind;
    bool operator==(const Watch&) const = default;
  };
  CpuDebugger* debugger_ = nullptr;
  bool singleStep_ = false;
  uint64_t skipStepAt_ = UINT64_MAX;
  uint64_t pollCountdown_ = 0;
  std::map<uint64_t, unsigned> breakpoints_;
  std::vector<Watch> watches_;
  std::optional<DebugStop> pendingWatch_;
};

}  // namespace qv::emu
