/*
 * Runs guest code on a Unicorn x86-64 engine and reports why each run ended. Start loads the
 * arguments and Resume takes the registers as they are; both go through Execute, which blocks
 * until the engine stops and turns the outcome into a CpuStop. Code called during the run ends it
 * through RequestStop or Fault reporting in Fail, which leave the reason in stop_ for Execute to
 * return. Snapshot may be taken once, and must be before Restore.
 */
#include <Cpu/Cpu.h>

#include <Cpu/UnicornCheck.h>

#include <sys/mman.h>

namespace qv::emu {

namespace {

// Indexed by the value of CpuRegister, so the order must match that enumeration. A missing entry
// would be filled with zero and still compile.
constexpr int kUcRegisters[kCpuRegisterCount] = {
    UC_X86_REG_RAX, UC_X86_REG_RBX, UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_RSI, UC_X86_REG_RDI,
    UC_X86_REG_RBP, UC_X86_REG_RSP, UC_X86_REG_R8,  UC_X86_REG_R9,  UC_X86_REG_R10, UC_X86_REG_R11,
    UC_X86_REG_R12, UC_X86_REG_R13, UC_X86_REG_R14, UC_X86_REG_R15, UC_X86_REG_RIP, UC_X86_REG_RFLAGS,
    UC_X86_REG_CS,  UC_X86_REG_SS,  UC_X86_REG_DS,  UC_X86_REG_ES,  UC_X86_REG_FS,  UC_X86_REG_GS};

}  // namespace

Cpu::Cpu(CpuClient& client) : client_(client) {
  Check(uc_open(UC_ARCH_X86, UC_MODE_64, &uc_), "cannot start the processor emulator");
  InstallHooks();
}

// Releases in order of dependence: the snapshot made from the engine, the engine, and last the
// host memory behind the guest's RAM.
Cpu::~Cpu() {
  snapshot_.reset();
  if (uc_ != nullptr) {
    uc_close(uc_);
  }
  for (const HostRam& r : ram_) {
    munmap(r.host, r.size);
  }
}

uint64_t Cpu::Reg(int reg) {
  uint64_t value = 0;
  uc_reg_read(uc_, reg, &value);
  return value;
}

void Cpu::SetReg(int reg, uint64_t value) {
  // The register written may be RSP, so what the clock has followed of the stack no longer holds.
  clock_.ForgetStack();
  uc_reg_write(uc_, reg, &value);
}

uint64_t Cpu::Rip() { return Reg(UC_X86_REG_RIP); }

uint64_t Cpu::Rsp() { return Reg(UC_X86_REG_RSP); }

uint64_t Cpu::ReadRegister(CpuRegister reg) { return Reg(kUcRegisters[static_cast<unsigned>(reg)]); }

void Cpu::WriteRegister(CpuRegister reg, uint64_t value) { SetReg(kUcRegisters[static_cast<unsigned>(reg)], value); }

void Cpu::RequestStop(StopKind kind, std::string message) {
  // The first reason wins; a later request during the same run still stops the engine but does not
  // replace the message.
  if (!stop_) {
    stop_ = CpuStop{kind, clock_.LastRip(), 0, std::move(message), {}};
  }
  uc_emu_stop(uc_);
}

void Cpu::DebugStopped(const DebugStop& stop) {
  // Brings the clock up to date before the debugger gets control.
  clock_.Flush();
  debug_.Debugger()->Stopped(stop);
}

void Cpu::Fail(const std::string& what) {
  RequestStop(StopKind::Fault, "guest fault: " + what + " (last instruction " + HexAddress(clock_.LastRip()) + ")");
}

CpuStop Cpu::Start(uint64_t entry, const std::vector<uint64_t>& args, const RunLimits& limits,
                   std::optional<uint64_t> until) {
  // The System V order for integer arguments: {7, 9} puts 7 in RDI and 9 in RSI. Nothing is passed
  // on the stack, hence the limit of six.
  static constexpr int kRegs[] = {UC_X86_REG_RDI, UC_X86_REG_RSI, UC_X86_REG_RDX,
                                  UC_X86_REG_RCX, UC_X86_REG_R8,  UC_X86_REG_R9};
  if (args.size() > 6) {
    throw std::invalid_argument("Cpu::Start takes at most six arguments");
  }
  for (size_t i = 0; i < args.size(); ++i) {
    SetReg(kRegs[i], args[i]);
  }
  // Clears the flags left by earlier code; bit 1 is reserved and always reads as one.
  SetReg(UC_X86_REG_RFLAGS, 0x2);
  // Without `until` no address ends the run: a client stops it (the firmware's exit).
  return Execute(entry, until.value_or(~uint64_t{0}), limits);
}

CpuStop Cpu::Execute(uint64_t entry, uint64_t until, const RunLimits& limits) {
  // Drops the reason of an earlier run, which would otherwise be returned for this one.
  stop_.reset();
  limits_ = limits;
  clock_.StartRun(entry, limits.instructionBudget);
  uc_err err = uc_emu_start(uc_, entry, until, 0, 0);
  clock_.EndRun(stop_.has_value());
  uint64_t rip = Reg(UC_X86_REG_RIP);
  // Comes before the engine's own error, because a recorded stop says more precisely why the run
  // ended.
  if (stop_) {
    return *stop_;
  }
  if (err != UC_ERR_OK) {
    std::string what = err == UC_ERR_INSN_INVALID ? "invalid instruction" : uc_strerror(err);
    return CpuStop{StopKind::Fault, rip, 0, "guest fault: " + what + " at instruction " + HexAddress(rip), {}};
  }
  // The engine reported no error and nobody asked for a stop, yet the end address was not reached:
  // the guest halted.
  if (rip != until) {
    return CpuStop{StopKind::Fault, rip, 0, "guest stopped (halt) at instruction " + HexAddress(rip), {}};
  }
  return CpuStop{StopKind::Returned, rip, Reg(UC_X86_REG_RAX), "entry returned", {}};
}

void Cpu::Snapshot() {
  if (snapshot_ != nullptr) {
    throw std::logic_error("Cpu::Snapshot taken twice");
  }
  snapshot_ = std::make_unique<RamSnapshot>(uc_, ram_, clock_.EntryRsp());
}

void Cpu::Restore() {
  if (snapshot_ == nullptr) {
    throw std::logic_error("Cpu::Restore without a snapshot");
  }
  snapshot_->Restore(uc_, ram_, clock_);
}

// Continues at the engine's current RIP with no end address, so a normal finish has to come from a
// requested stop.
CpuStop Cpu::Resume(const RunLimits& limits) { return Execute(Reg(UC_X86_REG_RIP), ~uint64_t{0}, limits); }

}  // namespace qv::emu

// The CPU emulator library keeps some allocations until the process ends,
// which the leak checker of sanitizer builds would report as ours and fail
// the run. Our own allocations are still checked. Linked statically, the
// library's frames are known by its functions' target suffix.
// The name is the sanitizer runtime's hook, reserved on purpose.
extern "C" const char* __lsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
  // One pattern per line: the first matches the shared library by file name, the second the
  // statically linked functions by their suffix.
  return "leak:libunicorn.so\nleak:_x86_64\n";
}
