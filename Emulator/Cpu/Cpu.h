// The emulated x86-64 processor: a wrapper over the CPU emulator library in
// 64-bit mode with flat, identity-mapped guest memory. It knows nothing of
// firmware or board; port and memory-mapped accesses and breakpoints go to
// a CpuClient.
#pragma once

#include <Cpu/BlockDecoder.h>
#include <Cpu/GuestMemory.h>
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

// Page protections (Cpu::Protect).
inline constexpr unsigned kCpuRead = 1, kCpuWrite = 2, kCpuExecute = 4;

struct RunLimits {
  uint64_t instructionBudget = 200'000'000;
};

// ---- Debug interface --------------------------------------------------
// Breakpoints and watchpoints are hooks on the processor: guest memory is
// never patched.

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
  // the order given: for the ranges the guest stores to most, and for pages
  // whose protection changes, so that no protection change splits a range
  // that is stored to often (see Cpu.cpp).
  void MapRam(uint64_t base, uint64_t size, std::span<const PageRange> apart = {});
  // A device range whose every access goes to the client.
  void MapDevice(uint64_t base, uint64_t size);
  // Gives RAM pages [base, base + size) (page-aligned) only the accesses in
  // `access` (kCpuRead | kCpuWrite | kCpuExecute; 0: none). The guest's
  // refused accesses stop the run as faults; the host's Read and Write
  // (a debugger, the report channel) still reach the bytes.
  void Protect(uint64_t base, uint64_t size, unsigned access);
  // Gives every protected page all accesses again, a run of pages a call,
  // except pages inside `keep` that have its access already.
  struct Protection {
    uint64_t base = 0;
    uint64_t size = 0;
    unsigned access = 0;  // kCpuRead | kCpuWrite | kCpuExecute
  };
  void OpenProtectedPages(const std::vector<Protection>& keep = {});
  // Guest instructions are counted only in [begin, end), a translated
  // block at a time: a block's instructions are charged when the next
  // counted block starts or the guest is found outside the ranges (at an
  // access or callback), and at every access or callback only those up to
  // and including the instruction making it, so the client's clock is what
  // counting each instruction would give. The block hook is on these ranges
  // only: code outside them runs without one. The code in the range must
  // not change while the processor runs it. Each call adds a range.
  void CountInstructionsIn(uint64_t begin, uint64_t end);

  // What the processor library was asked to do, for `bench`. The first two
  // are always kept; the rest only after TakeCensus, which hooks every block
  // and every store (so not for timed runs).
  struct Census {
    uint64_t blockHookCalls = 0;    // calls of the counting block hook
    // Each a rebuild of the library's memory map: regions mapped (RAM and
    // devices) and protection changes.
    uint64_t regionsMapped = 0, protectionChanges = 0;
    uint64_t countedBlocks = 0, uncountedBlocks = 0;  // distinct blocks that ran: each translated once when fresh
    uint64_t uncountedInstructions = 0;               // instructions run outside the counted ranges
    uint64_t countedStores = 0, uncountedStores = 0;  // guest stores to RAM, by where the storing code lies
  };
  void TakeCensus();
  const Census& Figures() const { return census_; }
  // Keeps every counted block that runs and how often, for coverage. A
  // block counts as run whole from its start; a fault inside one is rare
  // enough not to be told apart.
  void RecordBlocks() { recordBlocks_ = true; }
  // Each instruction of the counted blocks that ran, by address (sorted),
  // with the times it ran.
  std::vector<std::pair<uint64_t, uint64_t>> ExecutedInstructions() const;
  // Each conditional jump that ended a counted block that ran: its address
  // and the times the next counted block was its target and its next
  // instruction.
  struct Branch {
    uint64_t address = 0;
    uint64_t taken = 0;
    uint64_t notTaken = 0;
  };
  std::vector<Branch> ExecutedBranches() const;
  // Calls `observer(context, start)` as each counted block starts (a
  // fuzzer's guest coverage); null stops it. A plain function, as it runs
  // at every block.
  using BlockObserver = void (*)(void* context, uint64_t start);
  void ObserveBlocks(BlockObserver observer, void* context) {
    blockObserver_ = observer;
    blockObserverContext_ = context;
  }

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
  // they are; Restore puts back every RAM page that differs (only pages the
  // host has in memory can: RAM is an anonymous mapping) and the registers,
  // and clears the counts, so Resume runs the same guest again. The
  // translated code is kept: only code whose bytes the guest rewrote is
  // translated again.
  void Snapshot();
  void Restore();
  CpuStop Resume(const RunLimits& limits);

  // The stack pointer StackDepth measures from, for Start: the one the
  // counted code's entry begins with.
  void SetStackReference(uint64_t entryRsp) { entryRsp_ = lowestRsp_ = entryRsp; }

  uint64_t Instructions() const { return instructions_; }
  // Bytes of stack the run used below the stack reference (the entry's
  // stack pointer, pointing at its return address): the lowest RSP seen at
  // any counted instruction.
  uint64_t StackDepth() const { return entryRsp_ - lowestRsp_; }

  // Ends the run from inside a client callback.
  void RequestStop(StopKind kind, std::string message);

  // Whether [address, address + length) lies in one RAM range (device
  // ranges are not: reading them would have side effects).
  bool IsRam(uint64_t address, uint64_t length) const;
  // Whether it is RAM and every page of it allows `access` (kCpuRead,
  // kCpuWrite) under the protections set now.
  bool Allows(uint64_t address, uint64_t length, unsigned access) const;
  // The same, and every page present (and writable, for kCpuWrite) in the
  // guest's own page tables once it has turned paging on: what the guest
  // itself could do there.
  bool PagesAllow(uint64_t address, uint64_t length, unsigned access);
  // Writes RAM that holds no translated code straight into the host's
  // mapping, whatever its protection, and changes no protection; false
  // (nothing written) when it is not such RAM.
  bool WriteIgnoringProtection(uint64_t address, std::span<const uint8_t> in);

  // Debugging. Attach before Start; null detaches (hooks stay, idle).
  void AttachDebugger(CpuDebugger* debugger);
  uint64_t ReadRegister(CpuRegister reg);
  void WriteRegister(CpuRegister reg, uint64_t value);
  // Counted: inserting an address twice needs two removals.
  void InsertBreakpoint(uint64_t address);
  bool RemoveBreakpoint(uint64_t address);
  // Stops the run at the instruction of counted code (the image) that
  // writes into [begin, end): a memory fault with `trapped` set. Writes of
  // other code (the firmware's) go through unseen. A hook on those bytes
  // only, for the few bytes around a pool buffer.
  void TrapWrites(uint64_t begin, uint64_t end);
  void UntrapWrites(uint64_t begin, uint64_t end);
  void InsertWatchpoint(uint64_t address, uint64_t length, WatchKind kind);
  bool RemoveWatchpoint(uint64_t address, uint64_t length, WatchKind kind);
  void ClearBreakpointsAndWatchpoints();
  void SetSingleStep(bool on) { singleStep_ = on; }
  // The instruction budget is off while a debugger holds the guest, and
  // runs again, in full from now, when it lets go.
  void SuspendBudget() { budget_ = UINT64_MAX; }
  void RestartBudget() { budget_ = instructions_ + limits_.instructionBudget; }

 private:
  struct Hooks;
  friend struct Hooks;
  class Registers;

  uint64_t Reg(int reg);
  void SetReg(int reg, uint64_t value);
  // Ends the run at a page fault the guest's page tables raised at `rip`.
  void StopAtPageFault(uint64_t rip);
  // Whether the guest's page tables keep `address` from execution (the
  // processor library checks no-execute for none), and the stop there.
  bool RefusesFetch(uint64_t address);
  void StopAtFetch(uint64_t address);
  // Charges the counted instructions up to and including the one at `rip`
  // (all of the current block when `rip` lies outside it), then Flush.
  void Reach(uint64_t rip);
  // The same for the instruction making a port access, or a memory access
  // to a device (`consume`: the access is made now; otherwise it is only
  // about to be). The processor's RIP is only exact at the start of a
  // block, so the instruction is the next one in the block that can make
  // such an access: accesses happen in program order, and a
  // read-modify-write instruction reads before it writes.
  void ReachPortAccess();
  // `mayRepeat`: the instruction charged last may be the one making this
  // access too (a device access it makes more than once).
  void ReachMemoryAccess(bool write, bool consume, bool mayRepeat = true);
  void ReachIndex(uint32_t index);
  // The instruction making the access just reached: exact in the counted
  // range; elsewhere where the processor last put RIP, which lies in the
  // code making it (code outside the ranges is entered by a jump or call
  // through a register or memory, or a return, which all set RIP).
  uint64_t AccessRip() const { return block_ != nullptr ? lastRip_ : uncountedRip_; }
  // At a callback: whether the guest still runs the counted block the hook
  // saw last, or left the ranges since (its instructions are then charged
  // in full). RIP lies in the counted ranges exactly while it runs them.
  void FindBlock();
  void EnterBlock(uint64_t address, uint32_t size);
  void FinishBlock();
  void Charge(uint64_t count);
  void Flush();
  void Fail(const std::string& what);

  CpuClient& client_;
  uc_struct* uc_ = nullptr;
  std::vector<uint64_t> hooks_;
  std::map<std::pair<uint64_t, uint64_t>, uint64_t> writeTraps_;  // [begin, end): its hook
  uint64_t instructions_ = 0;
  uint64_t pending_ = 0;
  uint64_t lastRip_ = 0;
  // The counted block running now and how many of its instructions are
  // charged.
  BlockDecoder decoder_;
  std::unordered_map<uint64_t, DecodedBlock> blocks_;
  const DecodedBlock* block_ = nullptr;
  uint64_t blockStart_ = 0;
  uint32_t blockCharged_ = 0;
  uint8_t blockDone_ = 0;
  std::vector<std::pair<uint64_t, uint64_t>> counted_;  // [begin, end) ranges whose instructions count
  bool Counted(uint64_t address) const {
    for (const auto& [begin, end] : counted_) {
      if (address >= begin && address < end) return true;
    }
    return false;
  }
  uint64_t uncountedRip_ = 0;  // RIP at the last callback outside the counted ranges
  // RSP at the start of the next block, known while the blocks run since
  // the last sample followed the stack through (DecodedBlock::stackThrough).
  bool rspKnown_ = false;
  uint64_t rspNext_ = 0;
  Census census_;
  bool censusOn_ = false;
  struct CensusBlock {
    uint64_t instructions = 0;
  };
  std::map<std::pair<uint64_t, uint32_t>, CensusBlock> censusBlocks_;  // by start and size
  void CensusEnter(uint64_t address, uint32_t size);
  // A counted block is entered far more often than it is translated: a
  // direct-mapped memo of `blocks_` answers most entries without a hash
  // lookup.
  struct RecentBlock {
    uint64_t address = ~uint64_t{0};
    uint32_t size = 0;
    const DecodedBlock* block = nullptr;
  };
  static constexpr size_t kRecentBlocks = 4096;
  std::vector<RecentBlock> recent_ = std::vector<RecentBlock>(kRecentBlocks);
  // The pages (by number) that counted blocks ran from, one byte each:
  // `blocks_` knows their extents, so a restore translates them again only
  // where it rewrites one. The library drops translations of other code on
  // the pages a restore rewrites itself (Restore).
  static constexpr uint8_t kCountedCode = 1;
  std::vector<uint8_t> codePages_;
  void NoteCode(uint64_t address, uint32_t size, uint8_t kind);
  bool recordBlocks_ = false;
  BlockObserver blockObserver_ = nullptr;
  void* blockObserverContext_ = nullptr;
  struct RecordedBlock {
    std::vector<uint32_t> offsets;  // a copy: a block decoded again at the address replaces the original
    uint64_t runs = 0;
    uint64_t conditionalTarget = 0;  // DecodedBlock::conditionalTarget
    uint64_t taken = 0;
    uint64_t notTaken = 0;
  };
  std::map<std::pair<uint64_t, uint64_t>, RecordedBlock> executedBlocks_;  // by start and size
  RecordedBlock* lastRecorded_ = nullptr;  // the counted block that ran last
  uint64_t lastRecordedEnd_ = 0;
  uint64_t budget_ = 0;
  uint64_t entryRsp_ = 0, lowestRsp_ = 0;
  uint64_t trustedBegin_ = 0, trustedEnd_ = 0;
  std::vector<uint64_t> blockHooks_;
  void HookBlocks();
  void ForeignBlock(uint64_t address);
  std::optional<CpuStop> stop_;
  struct DeviceRange {
    Cpu* cpu;
    uint64_t base;
    uint64_t size;
  };
  std::vector<std::unique_ptr<DeviceRange>> devices_;

  void DebugStopped(const DebugStop& stop);
  // Runs from `entry` until `until`, a stop request, a fault or the budget.
  CpuStop Execute(uint64_t entry, uint64_t until, const RunLimits& limits);
  struct Watch {
    uint64_t address, length;
    WatchKind kind;
    bool operator==(const Watch&) const = default;
  };
  struct RamRange {
    uint64_t base, size;
    uint8_t* host;  // our own anonymous mapping, so a snapshot can be put back without the processor
  };
  std::vector<RamRange> ram_;
  std::map<uint64_t, unsigned> protected_;  // page -> access, for pages not fully accessible
  // Runs `op` (a host read or write) with the protected pages of the range
  // opened for it when it fails as it is.
  template <typename Op>
  bool WithPagesOpen(uint64_t address, uint64_t length, const Op& op);
  RunLimits limits_;
  CpuDebugger* debugger_ = nullptr;
  bool debugHooks_ = false;
  bool singleStep_ = false;
  uint64_t skipStepAt_ = UINT64_MAX;  // resumed from a trap: this instruction has not run yet
  uint64_t pollCountdown_ = 0;
  std::map<uint64_t, unsigned> breakpoints_;
  struct RamSnapshot;
  std::unique_ptr<RamSnapshot> snapshot_;
  std::vector<Watch> watches_;
  std::optional<DebugStop> pendingWatch_;
};

}  // namespace qv::emu
