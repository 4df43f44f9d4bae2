// The emulated x86-64 processor: a wrapper over the CPU emulator library in
// 64-bit mode with flat, identity-mapped guest memory. It knows nothing of
// firmware or board; port and memory-mapped accesses and breakpoints go to
// a CpuClient. Its jobs, a file each: the wrapper (Cpu.cpp: runs,
// registers), guest memory (CpuMemory.cpp), the library's callbacks and
// their registration (CpuHooks.cpp), the guest's page tables read for what
// the library does not check (CpuPages.cpp); the instruction clock
// (InstructionClock), snapshots (RamSnapshot) and what a debugger asked to
// stop at (DebugControl) are classes of their own.
#pragma once

#include <Cpu/DebugControl.h>
#include <Cpu/GuestMemory.h>
#include <Cpu/InstructionClock.h>
#include <Cpu/RamSnapshot.h>
#include <Text/HexText.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

struct uc_struct;

namespace qv::emu {

// The registers of a call as a watched instruction sees them, at a
// function's first instruction (Microsoft x64 convention, UEFI 2.10,
// 2.3.4.1).
class CallRegisters {
 public:
  virtual ~CallRegisters() = default;
  // Argument i (0-based): RCX, RDX, R8, R9, then the stack slots above the
  // return address and the 32-byte shadow space ([RSP+0x28], [RSP+0x30]...).
  virtual uint64_t Arg(unsigned index) = 0;
  virtual uint64_t ReturnAddress() = 0;
};

class CpuClient {
 public:
  virtual ~CpuClient() = default;
  // Instructions retired since the previous callback; called before each of
  // the others so the client's clock is current at every access.
  virtual void Retired(uint64_t instructions) = 0;
  virtual uint64_t IoRead(uint16_t port, unsigned width, uint64_t rip) = 0;
  virtual void IoWrite(uint16_t port, unsigned width, uint64_t value, uint64_t rip) = 0;
  virtual uint64_t MmioRead(uint64_t address, unsigned width, uint64_t rip) = 0;
  virtual void MmioWrite(uint64_t address, unsigned width, uint64_t value, uint64_t rip) = 0;
  // An int3 was executed at `address`; execution resumes after it.
  virtual void Breakpoint(uint64_t address) = 0;
  // Whether an unmapped address belongs to a device (mapped to the MMIO
  // callbacks a page at a time on first touch) rather than being a fault.
  virtual bool IsDeviceAddress(uint64_t address) = 0;
  // Only inside a range given to Cpu::WatchCode: the instruction at `rip`
  // is about to run with stack pointer `rsp`; `registers` reads the
  // argument registers and the word at RSP as at a call.
  virtual void Executing(uint64_t /*rip*/, uint64_t /*rsp*/, CallRegisters& /*registers*/) {}
};

// NotStarted: the run ended without calling the image's entry (a dispatch
// that never started its driver file); the processor never stops so.
enum class StopKind { Returned, Fault, Hang, NotStarted };

// Thrown by a client callback to end the run with exactly this message.
class GuestStopError : public std::runtime_error {
 public:
  GuestStopError(StopKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  StopKind Kind() const { return kind_; }

 private:
  StopKind kind_;
};

// A data access or instruction fetch the memory map refused.
struct CpuMemoryFault {
  enum Access { Read, Write, Fetch };
  Access access = Read;
  uint64_t address = 0;
  unsigned width = 0;       // bytes
  bool protection = false;  // a mapped page whose protection refused it (else: nothing mapped)
  bool trapped = false;     // a write into a range Cpu::TrapWrites watches, which went through
};

struct CpuStop {
  StopKind kind = StopKind::Fault;
  uint64_t rip = 0;                      // the instruction the run ended on
  uint64_t rax = 0;                      // the entry's result when it returned
  std::string message;                   // one line, names the instruction address
  std::optional<CpuMemoryFault> memory;  // a fault of the memory map
};

// Page accesses (Cpu::PagesAllow, and the firmware's reported protections).
inline constexpr unsigned kCpuRead = 1, kCpuWrite = 2, kCpuExecute = 4;

struct RunLimits {
  uint64_t instructionBudget = 200'000'000;
};

// The registers a debugger reads and writes.
enum class CpuRegister {
  Rax,
  Rbx,
  Rcx,
  Rdx,
  Rsi,
  Rdi,
  Rbp,
  Rsp,
  R8,
  R9,
  R10,
  R11,
  R12,
  R13,
  R14,
  R15,
  Rip,
  Rflags,
  Cs,
  Ss,
  Ds,
  Es,
  Fs,
  Gs
};
inline constexpr unsigned kCpuRegisterCount = 24;

class Cpu final : public GuestMemory {
 public:
  explicit Cpu(CpuClient& client);
  ~Cpu() override;
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  // A page-aligned range of guest memory.
  struct PageRange {
    uint64_t base = 0, size = 0;
  };
  // Ordinary RAM (page-aligned base and size). Each range in `apart` (inside
  // it, page-aligned) becomes regions of its own, mapped before the rest in
  // the order given: for the ranges the guest stores to most (see
  // CpuMemory.cpp).
  void MapRam(uint64_t base, uint64_t size, std::span<const PageRange> apart = {});
  // A device range whose every access goes to the client.
  void MapDevice(uint64_t base, uint64_t size);
  // Guest instructions are counted only in [begin, end), a translated
  // block at a time (InstructionClock). The block hook is on these ranges
  // only: code outside them runs without one. The code in the range must
  // not change while the processor runs it. Each call adds a range.
  void CountInstructionsIn(uint64_t begin, uint64_t end);

  // What the processor library was asked to do, for `bench`. The first two
  // are always kept; the rest only after TakeCensus, which hooks every block
  // and every store (so not for timed runs).
  struct Census {
    uint64_t blockHookCalls = 0;                      // calls of the counting block hook
    uint64_t regionsMapped = 0;                       // RAM and devices: each a rebuild of the library's memory map
    uint64_t countedBlocks = 0, uncountedBlocks = 0;  // distinct blocks that ran: each translated once when fresh
    uint64_t uncountedInstructions = 0;               // instructions run outside the counted ranges
    uint64_t countedStores = 0, uncountedStores = 0;  // guest stores to RAM, by where the storing code lies
  };
  void TakeCensus();
  const Census& Figures() const { return census_; }
  // Keeps every counted block that runs and how often, for coverage. A
  // block counts as run whole from its start; a fault inside one is rare
  // enough not to be told apart.
  void RecordBlocks() { clock_.RecordBlocks(); }
  // Each instruction of the counted blocks that ran, by address (sorted),
  // with the times it ran.
  std::vector<std::pair<uint64_t, uint64_t>> ExecutedInstructions() const { return clock_.ExecutedInstructions(); }
  // Each conditional jump that ended a counted block that ran: its address
  // and the times the next counted block was its target and its next
  // instruction.
  using Branch = InstructionClock::Branch;
  std::vector<Branch> ExecutedBranches() const { return clock_.ExecutedBranches(); }
  // Calls `observer(context, start)` as each counted block starts (a
  // fuzzer's guest coverage); null stops it. A plain function, as it runs
  // at every block.
  using BlockObserver = InstructionClock::BlockObserver;
  void ObserveBlocks(BlockObserver observer, void* context) { clock_.ObserveBlocks(observer, context); }

  // Code in [begin, end) is never kept from execution (the firmware's
  // own), so its blocks are not checked against the page tables.
  // Its blocks run without the block hook, which covers the code from its
  // end up (Cpu::HookBlocks).
  void TrustCode(uint64_t begin, uint64_t end);
  // Every instruction in [begin, end) goes to CpuClient::Executing. A hook
  // per instruction: for runs that follow the guest's calls, not for every run.
  void WatchCode(uint64_t begin, uint64_t end);

  void Read(uint64_t address, std::span<uint8_t> out) override;
  void Write(uint64_t address, std::span<const uint8_t> in) override;

  // Runs from `entry` with up to six integer arguments by the System V
  // convention (RDI, RSI, ...) on whatever stack the code sets up, until a
  // client callback requests a stop, the code faults, the budget ends or,
  // when `until` is given, just before the instruction there would run
  // (the stop is then Returned, with RAX).
  CpuStop Start(uint64_t entry, const std::vector<uint64_t>& args, const RunLimits& limits,
                std::optional<uint64_t> until = std::nullopt);

  // Boots repeated from one point: Snapshot keeps the registers and RAM as
  // they are; Restore puts them back and clears the counts, so Resume runs
  // the same guest again (RamSnapshot). The translated code is kept: only
  // code whose bytes the guest rewrote is translated again.
  void Snapshot();
  void Restore();
  CpuStop Resume(const RunLimits& limits);

  // The stack pointer StackDepth measures from, for Start: the one the
  // counted code's entry begins with.
  void SetStackReference(uint64_t entryRsp) { clock_.SetStackReference(entryRsp); }

  uint64_t Instructions() const { return clock_.Instructions(); }
  // Bytes of stack the run used below the stack reference (the entry's
  // stack pointer, pointing at its return address): the lowest RSP seen at
  // any counted instruction.
  uint64_t StackDepth() const { return clock_.StackDepth(); }

  // Ends the run from inside a client callback.
  void RequestStop(StopKind kind, std::string message);

  // Whether [address, address + length) lies in one RAM range (device
  // ranges are not: reading them would have side effects).
  bool IsRam(uint64_t address, uint64_t length) const;
  // Whether it is RAM and every page of it is present (and writable, for
  // kCpuWrite) in the guest's own page tables once it has turned paging
  // on: what the guest itself could do there.
  bool PagesAllow(uint64_t address, uint64_t length, unsigned access);

  // Debugging (DebugControl). Attach before Start; null detaches (hooks
  // stay, idle).
  void AttachDebugger(CpuDebugger* debugger);
  uint64_t ReadRegister(CpuRegister reg);
  void WriteRegister(CpuRegister reg, uint64_t value);
  // Counted: inserting an address twice needs two removals.
  void InsertBreakpoint(uint64_t address) { debug_.InsertBreakpoint(address); }
  bool RemoveBreakpoint(uint64_t address) { return debug_.RemoveBreakpoint(address); }
  // Stops the run at the instruction of counted code (the image) that
  // writes into [begin, end): a memory fault with `trapped` set. Writes of
  // other code (the firmware's) go through unseen. A hook on those bytes
  // only, for the few bytes around a pool buffer.
  void TrapWrites(uint64_t begin, uint64_t end);
  void UntrapWrites(uint64_t begin, uint64_t end);
  void InsertWatchpoint(uint64_t address, uint64_t length, WatchKind kind) {
    debug_.InsertWatchpoint(address, length, kind);
  }
  bool RemoveWatchpoint(uint64_t address, uint64_t length, WatchKind kind) {
    return debug_.RemoveWatchpoint(address, length, kind);
  }
  void ClearBreakpointsAndWatchpoints() { debug_.Clear(); }
  void SetSingleStep(bool on) { debug_.SetSingleStep(on); }
  // The instruction budget is off while a debugger holds the guest, and
  // runs again, in full from now, when it lets go.
  void SuspendBudget() { clock_.SuspendBudget(); }
  void RestartBudget() { clock_.RestartBudget(limits_.instructionBudget); }

 private:
  struct Hooks;
  friend struct Hooks;
  friend class InstructionClock;
  class Registers;

  // CpuHooks.cpp: the callbacks every run has.
  void InstallHooks();
  uint64_t Reg(int reg);
  void SetReg(int reg, uint64_t value);
  uint64_t Rip();
  uint64_t Rsp();
  bool Stopping() const { return stop_.has_value(); }
  // Ends the run at a page fault the guest's page tables raised at `rip`.
  void StopAtPageFault(uint64_t rip);
  // Whether the guest's page tables keep `address` from execution (the
  // processor library checks no-execute for none), and the stop there.
  bool RefusesFetch(uint64_t address);
  void StopAtFetch(uint64_t address);
  // A block neither counted nor trusted: code the guest's page tables may
  // keep from execution.
  void ForeignBlock(uint64_t address);
  void HookBlocks();
  void CensusEnter(uint64_t address, uint32_t size);
  void DebugStopped(const DebugStop& stop);
  void Fail(const std::string& what);
  // Runs from `entry` until `until`, a stop request, a fault or the budget.
  CpuStop Execute(uint64_t entry, uint64_t until, const RunLimits& limits);

  CpuClient& client_;
  uc_struct* uc_ = nullptr;
  std::vector<uint64_t> hooks_;
  std::vector<uint64_t> blockHooks_;
  std::map<std::pair<uint64_t, uint64_t>, uint64_t> writeTraps_;  // [begin, end): its hook
  InstructionClock clock_{*this, client_};
  DebugControl debug_;
  bool debugHooks_ = false;
  std::unique_ptr<RamSnapshot> snapshot_;
  Census census_;
  bool censusOn_ = false;
  std::map<std::pair<uint64_t, uint32_t>, uint64_t> censusBlocks_;  // by start and size: instructions
  uint64_t trustedBegin_ = 0, trustedEnd_ = 0;
  RunLimits limits_;
  std::optional<CpuStop> stop_;
  struct DeviceRange {
    Cpu* cpu;
    uint64_t base;
    uint64_t size;
  };
  std::vector<std::unique_ptr<DeviceRange>> devices_;
  std::vector<HostRam> ram_;
};

}  // namespace qv::emu
