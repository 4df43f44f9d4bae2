#include <Cpu/Cpu.h>

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <exception>

namespace qv::emu {

std::string HexAddress(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIX64, value);
  return text;
}

namespace {

constexpr uint64_t kPageSize = 0x1000;
constexpr uint64_t kRamPiece = 0x100000;  // 1 MiB

const char* ExceptionName(uint32_t vector) {
  switch (vector) {
    case 0: return "divide error (#DE)";
    case 1: return "debug exception (#DB)";
    case 4: return "overflow (#OF)";
    case 5: return "bound range exceeded (#BR)";
    case 6: return "invalid opcode (#UD)";
    case 7: return "device not available (#NM)";
    case 8: return "double fault (#DF)";
    case 10: return "invalid TSS (#TS)";
    case 11: return "segment not present (#NP)";
    case 12: return "stack fault (#SS)";
    case 13: return "general protection (#GP)";
    case 14: return "page fault (#PF)";
    case 16: return "floating-point error (#MF)";
    case 17: return "alignment check (#AC)";
    case 18: return "machine check (#MC)";
    case 19: return "SIMD floating-point exception (#XM)";
    default: return nullptr;
  }
}

const char* AccessName(uc_mem_type type) {
  switch (type) {
    case UC_MEM_READ_UNMAPPED: return "read of unmapped address";
    case UC_MEM_WRITE_UNMAPPED: return "write to unmapped address";
    case UC_MEM_FETCH_UNMAPPED: return "instruction fetch from unmapped address";
    case UC_MEM_READ_PROT: return "read of protected address";
    case UC_MEM_WRITE_PROT: return "write to protected address";
    case UC_MEM_FETCH_PROT: return "instruction fetch from protected address";
    default: return "access to unmapped address";
  }
}

constexpr int kUcRegisters[kCpuRegisterCount] = {
    UC_X86_REG_RAX, UC_X86_REG_RBX, UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_RSI, UC_X86_REG_RDI,
    UC_X86_REG_RBP, UC_X86_REG_RSP, UC_X86_REG_R8,  UC_X86_REG_R9,  UC_X86_REG_R10, UC_X86_REG_R11,
    UC_X86_REG_R12, UC_X86_REG_R13, UC_X86_REG_R14, UC_X86_REG_R15, UC_X86_REG_RIP, UC_X86_REG_RFLAGS,
    UC_X86_REG_CS,  UC_X86_REG_SS,  UC_X86_REG_DS,  UC_X86_REG_ES,  UC_X86_REG_FS,  UC_X86_REG_GS};

// Instructions between two StopRequested questions.
constexpr uint64_t kDebugPollInterval = 4096;

void Check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) {
    throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
  }
}

}  // namespace

class Cpu::StubCall final : public ServiceCall {
 public:
  explicit StubCall(Cpu& cpu) : cpu_(cpu) {}
  uint64_t Arg(unsigned index) override {
    static constexpr int kRegs[] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9};
    if (index < 4) {
      return cpu_.Reg(kRegs[index]);
    }
    return cpu_.Load<uint64_t>(cpu_.Reg(UC_X86_REG_RSP) + 0x28 + 8 * (index - 4));
  }
  void SetResult(uint64_t rax) override { cpu_.SetReg(UC_X86_REG_RAX, rax); }
  uint64_t ReturnAddress() override { return cpu_.Load<uint64_t>(cpu_.Reg(UC_X86_REG_RSP)); }

 private:
  Cpu& cpu_;
};

// C callbacks of the emulator library. No exception may cross them: a
// client's exception becomes a guest fault and ends the run.
struct Cpu::Hooks {
  template <class F>
  static auto Guard(Cpu& cpu, F&& body) -> decltype(body()) {
    try {
      return body();
    } catch (const GuestStopError& e) {
      cpu.RequestStop(e.Kind(), e.what());
    } catch (const std::exception& e) {
      cpu.Fail(e.what());
    } catch (...) {
      cpu.Fail("unknown host error");
    }
    return decltype(body())();
  }

  static void Count(uc_engine*, uint64_t address, uint32_t, void* user) {
    auto& cpu = *static_cast<Cpu*>(user);
    cpu.lastRip_ = address;
    cpu.SampleStack();
    ++cpu.pending_;
    if (++cpu.instructions_ > cpu.budget_ && !cpu.stop_) {
      cpu.RequestStop(StopKind::Hang, "guest hung: instruction budget of " + std::to_string(cpu.budget_) +
                                          " exhausted at instruction " + HexAddress(address) +
                                          " (a hang or dead loop)");
    }
  }

  static void Trap(uc_engine*, uint64_t address, uint32_t, void* user) {
    auto& cpu = *static_cast<Cpu*>(user);
    cpu.SampleStack();  // the return address the guest's call pushed
    Guard(cpu, [&] {
      cpu.Flush();
      StubCall call(cpu);
      cpu.client_.Service(address, call);
    });
  }

  static void Follow(uc_engine*, uint64_t address, uint32_t, void* user) {
    auto& cpu = *static_cast<Cpu*>(user);
    Guard(cpu, [&] {
      cpu.Flush();
      StubCall registers(cpu);
      cpu.client_.Executing(address, cpu.Reg(UC_X86_REG_RSP), registers);
    });
  }

  static uint32_t In(uc_engine*, uint32_t port, int size, void* user) {
    auto& cpu = *static_cast<Cpu*>(user);
    return Guard(cpu, [&]() -> uint32_t {
      cpu.Flush();
      return static_cast<uint32_t>(
          cpu.client_.IoRead(static_cast<uint16_t>(port), static_cast<unsigned>(size), cpu.Reg(UC_X86_REG_RIP)));
    });
  }

  static void Out(uc_engine*, uint32_t port, int size, uint32_t value, void* user) {
    auto& cpu = *static_cast<Cpu*>(user);
    Guard(cpu, [&] {
      cpu.Flush();
      cpu.client_.IoWrite(static_cast<uint16_t>(port), static_cast<unsigned>(size), value, cpu.Reg(UC_X86_REG_RIP));
    });
  }

  static uint64_t MmioRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
    auto& range = *static_cast<DeviceRange*>(user);
    Cpu& cpu = *range.cpu;
    return Guard(cpu, [&]() -> uint64_t {
      cpu.Flush();
      return cpu.client_.MmioRead(range.base + offset, size, cpu.lastRip_);
    });
  }

  static void MmioWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    auto& range = *static_cast<DeviceRange*>(user);
    Cpu& cpu = *range.cpu;
    Guard(cpu, [&] {
      cpu.Flush();
      cpu.client_.MmioWrite(range.base + offset, size, value, cpu.lastRip_);
    });
  }

  static void Interrupt(uc_engine*, uint32_t vector, void* user) {
    auto& cpu = *static_cast<Cpu*>(user);
    Guard(cpu, [&] {
      uint64_t rip = cpu.Reg(UC_X86_REG_RIP);
      if (vector == 3) {
        cpu.Flush();
        cpu.client_.Breakpoint(rip - 1);  // int3 is one byte; RIP is past it
        if (cpu.debugger_ != nullptr) {
          cpu.skipStepAt_ = rip;
          cpu.DebugStopped(DebugStop{DebugStop::Trap, rip});
        }
        return;
      }
      const char* name = ExceptionName(vector);
      cpu.RequestStop(StopKind::Fault, std::string("guest fault: ") +
                                           (name ? name : ("interrupt " + std::to_string(vector)).c_str()) +
                                           " at instruction " + HexAddress(rip));
    });
  }

  // Every instruction while debug hooks are in: stop conditions are
  // checked before the instruction runs.
  static void Debug(uc_engine*, uint64_t address, uint32_t, void* user) {
    auto& cpu = *static_cast<Cpu*>(user);
    if (cpu.debugger_ == nullptr || cpu.stop_) {
      return;
    }
    Guard(cpu, [&] {
      if (cpu.pendingWatch_) {
        DebugStop stop = *cpu.pendingWatch_;
        cpu.pendingWatch_.reset();
        cpu.singleStep_ = false;
        cpu.DebugStopped(stop);
        return;
      }
      bool resumedHere = cpu.skipStepAt_ == address;
      cpu.skipStepAt_ = UINT64_MAX;
      if (cpu.singleStep_ && !resumedHere) {
        cpu.singleStep_ = false;
        cpu.DebugStopped(DebugStop{DebugStop::Step, address});
      } else if (cpu.breakpoints_.contains(address)) {
        cpu.singleStep_ = false;
        cpu.DebugStopped(DebugStop{DebugStop::Breakpoint, address});
      } else if (++cpu.pollCountdown_ >= kDebugPollInterval) {
        cpu.pollCountdown_ = 0;
        if (cpu.debugger_->StopRequested()) {
          cpu.singleStep_ = false;
          cpu.DebugStopped(DebugStop{DebugStop::Interrupt, address});
        }
      }
    });
  }

  // Guest data accesses; a hit stops before the next instruction, as x86
  // data breakpoints do (Intel SDM Vol. 3B, 18.2.5: trap-class).
  static void Access(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
    auto& cpu = *static_cast<Cpu*>(user);
    if (cpu.debugger_ == nullptr || cpu.watches_.empty() || cpu.pendingWatch_) {
      return;
    }
    bool write = type == UC_MEM_WRITE;
    for (const Watch& w : cpu.watches_) {
      bool kindMatches = w.kind == WatchKind::Access || (w.kind == WatchKind::Write) == write;
      if (kindMatches && address < w.address + w.length && w.address < address + static_cast<uint64_t>(size)) {
        cpu.pendingWatch_ = DebugStop{DebugStop::Watchpoint, w.address, w.kind};
        break;
      }
    }
    return;
  }

  static bool Unmapped(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
    auto& cpu = *static_cast<Cpu*>(user);
    return Guard(cpu, [&]() -> bool {
      if (type != UC_MEM_FETCH_UNMAPPED && address < (uint64_t{1} << 46) &&
          cpu.client_.IsDeviceAddress(address)) {
        uint64_t first = address & ~(kPageSize - 1);
        uint64_t last = (address + static_cast<uint64_t>(size) - 1) & ~(kPageSize - 1);
        cpu.MapDevice(first, last - first + kPageSize);
        return true;
      }
      if (!cpu.stop_) {
        bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
        uint64_t rip = fetch ? address : cpu.lastRip_;
        CpuMemoryFault memory;
        memory.access = fetch ? CpuMemoryFault::Fetch
                        : (type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT) ? CpuMemoryFault::Write
                                                                                       : CpuMemoryFault::Read;
        memory.address = address;
        memory.width = static_cast<unsigned>(size);
        memory.protection = type == UC_MEM_READ_PROT || type == UC_MEM_WRITE_PROT || type == UC_MEM_FETCH_PROT;
        cpu.stop_ = CpuStop{StopKind::Fault, rip, 0,
                            std::string("guest fault: ") + AccessName(type) + " " + HexAddress(address) +
                                " at instruction " + HexAddress(rip),
                            memory};
      }
      return false;
    });
  }
};

Cpu::Cpu(CpuClient& client) : client_(client) {
  Check(uc_open(UC_ARCH_X86, UC_MODE_64, &uc_), "cannot start the processor emulator");
  uc_hook h;
  Check(uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&Hooks::In), this, 1, 0, UC_X86_INS_IN),
        "port-read hook");
  hooks_.push_back(h);
  Check(uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&Hooks::Out), this, 1, 0, UC_X86_INS_OUT),
        "port-write hook");
  hooks_.push_back(h);
  Check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Hooks::Interrupt), this, 1, 0),
        "interrupt hook");
  hooks_.push_back(h);
  Check(uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void*>(&Hooks::Unmapped),
                    this, 1, 0),
        "unmapped-memory hook");
  hooks_.push_back(h);
}

Cpu::~Cpu() {
  if (uc_ != nullptr) {
    uc_close(uc_);
  }
}

void Cpu::MapRam(uint64_t base, uint64_t size) {
  // In pieces: protecting part of a mapped region makes the library split
  // it, copying the whole region, so a small region makes Protect cheap.
  for (uint64_t at = base; at < base + size;) {
    uint64_t end = std::min(base + size, (at + kRamPiece) & ~(kRamPiece - 1));
    Check(uc_mem_map(uc_, at, end - at, UC_PROT_ALL), ("cannot map RAM at " + HexAddress(at)).c_str());
    at = end;
  }
  ram_.push_back(RamRange{base, size});
}

bool Cpu::IsRam(uint64_t address, uint64_t length) const {
  for (const RamRange& r : ram_) {
    if (address >= r.base && address - r.base <= r.size && length <= r.size - (address - r.base)) {
      return true;
    }
  }
  return false;
}

void Cpu::MapDevice(uint64_t base, uint64_t size) {
  devices_.push_back(std::make_unique<DeviceRange>(DeviceRange{this, base, size}));
  DeviceRange* range = devices_.back().get();
  Check(uc_mmio_map(uc_, base, size, &Hooks::MmioRead, range, &Hooks::MmioWrite, range),
        ("cannot map device range at " + HexAddress(base)).c_str());
}

void Cpu::CountInstructionsIn(uint64_t begin, uint64_t end) {
  uc_hook h;
  Check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Hooks::Count), this, begin, end - 1),
        "instruction-count hook");
  hooks_.push_back(h);
}

void Cpu::SetTrapRange(uint64_t begin, uint64_t end) {
  uc_hook h;
  Check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Hooks::Trap), this, begin, end - 1),
        "trap hook");
  hooks_.push_back(h);
  trapBegin_ = begin;
  trapEnd_ = end;
}

void Cpu::WatchCode(uint64_t begin, uint64_t end) {
  uc_hook h;
  Check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Hooks::Follow), this, begin, end - 1),
        "code-watch hook");
  hooks_.push_back(h);
}

void Cpu::Protect(uint64_t base, uint64_t size, unsigned access) {
  uint32_t perms = (access & kCpuRead ? UC_PROT_READ : 0) | (access & kCpuWrite ? UC_PROT_WRITE : 0) |
                   (access & kCpuExecute ? UC_PROT_EXEC : 0);
  Check(uc_mem_protect(uc_, base, size, perms), ("cannot protect guest pages at " + HexAddress(base)).c_str());
  for (uint64_t page = base; page < base + size; page += kPageSize) {
    if (perms == UC_PROT_ALL) {
      protected_.erase(page);
    } else {
      protected_[page] = perms;
    }
  }
}

bool Cpu::WithPagesOpen(uint64_t address, uint64_t length, const std::function<bool()>& op) {
  if (op()) {
    return true;
  }
  std::vector<std::pair<uint64_t, unsigned>> opened;
  for (auto it = protected_.lower_bound(address & ~(kPageSize - 1)); it != protected_.end() && it->first < address + length;
       ++it) {
    opened.push_back(*it);
  }
  if (opened.empty()) {
    return false;
  }
  for (const auto& [page, perms] : opened) {
    uc_mem_protect(uc_, page, kPageSize, UC_PROT_ALL);
  }
  bool done = op();
  for (const auto& [page, perms] : opened) {
    uc_mem_protect(uc_, page, kPageSize, perms);
  }
  return done;
}

void Cpu::Read(uint64_t address, std::span<uint8_t> out) {
  if (!out.empty() && !WithPagesOpen(address, out.size(), [&] {
        return uc_mem_read(uc_, address, out.data(), out.size()) == UC_ERR_OK;
      })) {
    throw GuestMemoryError("guest address range " + HexAddress(address) + "+" + std::to_string(out.size()) +
                           " is not RAM");
  }
}

void Cpu::Write(uint64_t address, std::span<const uint8_t> in) {
  if (!in.empty() && !WithPagesOpen(address, in.size(), [&] {
        return uc_mem_write(uc_, address, in.data(), in.size()) == UC_ERR_OK;
      })) {
    throw GuestMemoryError("guest address range " + HexAddress(address) + "+" + std::to_string(in.size()) +
                           " is not RAM");
  }
}

uint64_t Cpu::Reg(int reg) {
  uint64_t value = 0;
  uc_reg_read(uc_, reg, &value);
  return value;
}

void Cpu::SetReg(int reg, uint64_t value) { uc_reg_write(uc_, reg, &value); }

void Cpu::SampleStack() {
  uint64_t rsp = Reg(UC_X86_REG_RSP);
  if (rsp < lowestRsp_) {
    lowestRsp_ = rsp;
  }
}

void Cpu::Flush() {
  if (pending_ != 0) {
    uint64_t n = pending_;
    pending_ = 0;
    client_.Retired(n);
  }
}

void Cpu::RequestStop(StopKind kind, std::string message) {
  if (!stop_) {
    stop_ = CpuStop{kind, lastRip_, 0, std::move(message), {}};
  }
  uc_emu_stop(uc_);
}

void Cpu::AttachDebugger(CpuDebugger* debugger) {
  debugger_ = debugger;
  if (debugger == nullptr || debugHooks_) {
    return;
  }
  uc_hook h;
  Check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Hooks::Debug), this, 1, 0), "debug hook");
  hooks_.push_back(h);
  Check(uc_hook_add(uc_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Hooks::Access), this, 1,
                    0),
        "watchpoint hook");
  hooks_.push_back(h);
  debugHooks_ = true;
}

uint64_t Cpu::ReadRegister(CpuRegister reg) { return Reg(kUcRegisters[static_cast<unsigned>(reg)]); }

void Cpu::WriteRegister(CpuRegister reg, uint64_t value) { SetReg(kUcRegisters[static_cast<unsigned>(reg)], value); }

void Cpu::InsertBreakpoint(uint64_t address) { ++breakpoints_[address]; }

bool Cpu::RemoveBreakpoint(uint64_t address) {
  auto it = breakpoints_.find(address);
  if (it == breakpoints_.end()) {
    return false;
  }
  if (--it->second == 0) {
    breakpoints_.erase(it);
  }
  return true;
}

void Cpu::InsertWatchpoint(uint64_t address, uint64_t length, WatchKind kind) {
  watches_.push_back(Watch{address, length, kind});
}

bool Cpu::RemoveWatchpoint(uint64_t address, uint64_t length, WatchKind kind) {
  for (auto it = watches_.begin(); it != watches_.end(); ++it) {
    if (*it == Watch{address, length, kind}) {
      watches_.erase(it);
      return true;
    }
  }
  return false;
}

void Cpu::ClearBreakpointsAndWatchpoints() {
  breakpoints_.clear();
  watches_.clear();
  pendingWatch_.reset();
  singleStep_ = false;
}

void Cpu::DebugStopped(const DebugStop& stop) {
  Flush();
  debugger_->Stopped(stop);
}

void Cpu::Fail(const std::string& what) {
  RequestStop(StopKind::Fault, "guest fault: " + what + " (last instruction " + HexAddress(lastRip_) + ")");
}

CpuStop Cpu::Start(uint64_t entry, const std::vector<uint64_t>& args, const RunLimits& limits) {
  static constexpr int kRegs[] = {UC_X86_REG_RDI, UC_X86_REG_RSI, UC_X86_REG_RDX,
                                  UC_X86_REG_RCX, UC_X86_REG_R8,  UC_X86_REG_R9};
  if (args.size() > 6) {
    throw std::invalid_argument("Cpu::Start takes at most six arguments");
  }
  for (size_t i = 0; i < args.size(); ++i) {
    SetReg(kRegs[i], args[i]);
  }
  SetReg(UC_X86_REG_RFLAGS, 0x2);
  // No address ends the run: a client stops it (the firmware's exit).
  return Execute(entry, ~uint64_t{0}, limits);
}

CpuStop Cpu::Execute(uint64_t entry, uint64_t until, const RunLimits& limits) {
  stop_.reset();
  limits_ = limits;
  budget_ = limits.instructionBudget;
  lastRip_ = entry;
  uc_err err = uc_emu_start(uc_, entry, until, 0, 0);
  Flush();
  uint64_t rip = Reg(UC_X86_REG_RIP);
  if (stop_) {
    return *stop_;
  }
  if (err != UC_ERR_OK) {
    std::string what = err == UC_ERR_INSN_INVALID ? "invalid instruction" : uc_strerror(err);
    return CpuStop{StopKind::Fault, rip, 0, "guest fault: " + what + " at instruction " + HexAddress(rip), {}};
  }
  if (rip != until) {
    return CpuStop{StopKind::Fault, rip, 0, "guest stopped (halt) at instruction " + HexAddress(rip), {}};
  }
  return CpuStop{StopKind::Returned, rip, Reg(UC_X86_REG_RAX), "entry returned", {}};
}

CpuStop Cpu::Call(uint64_t entry, const std::vector<uint64_t>& args, uint64_t stackTop, uint64_t returnStub,
                  const RunLimits& limits) {
  static constexpr int kRegs[] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9};
  if (args.size() > 4) {
    throw std::invalid_argument("Cpu::Call takes at most four arguments");
  }
  for (size_t i = 0; i < args.size(); ++i) {
    SetReg(kRegs[i], args[i]);
  }
  // The caller's RSP is 16-byte aligned with 32 bytes of shadow space above
  // it; the call pushes the return address (UEFI 2.10, 2.3.4.2).
  uint64_t callerRsp = ((stackTop - 0x20) & ~uint64_t{0xF}) - 0x10;
  uint64_t rsp = callerRsp - 8;
  Store<uint64_t>(rsp, returnStub);
  SetReg(UC_X86_REG_RSP, rsp);
  entryRsp_ = lowestRsp_ = rsp;
  SetReg(UC_X86_REG_RBP, 0);
  SetReg(UC_X86_REG_RFLAGS, 0x2);
  // The value no EFI_STATUS has: an entry that never writes RAX returns it.
  SetReg(UC_X86_REG_RAX, kUnsetRax);
  CpuStop stop = Execute(entry, returnStub, limits);
  if (stop.kind == StopKind::Returned && stop.rax == kUnsetRax) {
    stop.kind = StopKind::Fault;
    stop.message = "entry did not set RAX (it returned with the value " + HexAddress(kUnsetRax) +
                   " the caller put there before the call)";
  }
  return stop;
}

}  // namespace qv::emu

// The CPU emulator library keeps some allocations until the process ends,
// which the leak checker of sanitizer builds would report as ours and fail
// the run. Our own allocations are still checked.
// The name is the sanitizer runtime's hook, reserved on purpose.
extern "C" const char* __lsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
  return "leak:libunicorn.so\n";
}
