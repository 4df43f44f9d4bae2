#include <Cpu/Cpu.h>

#include <Contract/EntryCall.h>
#include <Cpu/PageFault.h>

#include <unicorn/unicorn.h>

#include <sys/mman.h>
#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>

namespace qv::emu {

namespace {

constexpr uint64_t kPageSize = 0x1000;
constexpr uint64_t kRamPiece = 0x200000;  // 2 MiB

uint32_t UnicornPerms(unsigned access) {
  return (access & kCpuRead ? UC_PROT_READ : 0) | (access & kCpuWrite ? UC_PROT_WRITE : 0) |
         (access & kCpuExecute ? UC_PROT_EXEC : 0);
}

// The processor library raises a page fault from the guest's own page
// tables with RIP at the faulting instruction and CR2 at the address.
constexpr uint32_t kPageFaultVector = 14;
constexpr uint64_t kCr0Paging = 1ull << 31;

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

// RAM and registers at Cpu::Snapshot, and the RAM pages written since.
struct Cpu::RamSnapshot {
  uc_context* context = nullptr;
  uint64_t entryRsp = 0;
  struct Range {
    uint64_t base;
    std::vector<uint8_t> bytes;
    std::vector<unsigned char> resident;  // mincore's answer, one byte per page
  };
  std::vector<Range> ranges;
  ~RamSnapshot() {
    if (context != nullptr) {
      uc_context_free(context);
    }
  }
};

class Cpu::Registers final : public CallRegisters {
 public:
  explicit Registers(Cpu& cpu) : cpu_(cpu) {}
  uint64_t Arg(unsigned index) override {
    static constexpr int kRegs[] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9};
    if (index < 4) {
      return cpu_.Reg(kRegs[index]);
    }
    return cpu_.Load<uint64_t>(cpu_.Reg(UC_X86_REG_RSP) + 0x28 + 8 * (index - 4));
  }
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

  static void Block(uc_engine*, uint64_t address, uint32_t size, void* user) {
    auto& cpu = *static_cast<Cpu*>(user);
    ++cpu.census_.blockHookCalls;
    Guard(cpu, [&] { cpu.EnterBlock(address, size); });
  }

  static void CensusBlock(uc_engine*, uint64_t address, uint32_t size, void* user) {
    auto& cpu = *static_cast<Cpu*>(user);
    Guard(cpu, [&] { cpu.CensusEnter(address, size); });
  }

  static void CensusStore(uc_engine*, uc_mem_type, uint64_t, int, int64_t, void* user) {
    auto& cpu = *static_cast<Cpu*>(user);
    ++(cpu.Counted(cpu.Reg(UC_X86_REG_RIP)) ? cpu.census_.countedStores : cpu.census_.uncountedStores);
  }

  static void Follow(uc_engine*, uint64_t address, uint32_t, void* user) {
    auto& cpu = *static_cast<Cpu*>(user);
    Guard(cpu, [&] {
      cpu.Reach(address);
      Registers registers(cpu);
      cpu.client_.Executing(address, cpu.Reg(UC_X86_REG_RSP), registers);
    });
  }

  static uint32_t In(uc_engine*, uint32_t port, int size, void* user) {
    auto& cpu = *static_cast<Cpu*>(user);
    return Guard(cpu, [&]() -> uint32_t {
      cpu.FindBlock();
      cpu.ReachPortAccess();
      return static_cast<uint32_t>(
          cpu.client_.IoRead(static_cast<uint16_t>(port), static_cast<unsigned>(size), cpu.AccessRip()));
    });
  }

  static void Out(uc_engine*, uint32_t port, int size, uint32_t value, void* user) {
    auto& cpu = *static_cast<Cpu*>(user);
    Guard(cpu, [&] {
      cpu.FindBlock();
      cpu.ReachPortAccess();
      cpu.client_.IoWrite(static_cast<uint16_t>(port), static_cast<unsigned>(size), value, cpu.AccessRip());
    });
  }

  static uint64_t MmioRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
    auto& range = *static_cast<DeviceRange*>(user);
    Cpu& cpu = *range.cpu;
    return Guard(cpu, [&]() -> uint64_t {
      cpu.FindBlock();
      cpu.ReachMemoryAccess(false, true);
      return cpu.client_.MmioRead(range.base + offset, size, cpu.AccessRip());
    });
  }

  static void MmioWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    auto& range = *static_cast<DeviceRange*>(user);
    Cpu& cpu = *range.cpu;
    Guard(cpu, [&] {
      cpu.FindBlock();
      cpu.ReachMemoryAccess(true, true);
      cpu.client_.MmioWrite(range.base + offset, size, value, cpu.AccessRip());
    });
  }

  static void Interrupt(uc_engine*, uint32_t vector, void* user) {
    auto& cpu = *static_cast<Cpu*>(user);
    Guard(cpu, [&] {
      uint64_t rip = cpu.Reg(UC_X86_REG_RIP);
      if (vector == 3) {
        cpu.Reach(rip - 1);
        cpu.client_.Breakpoint(rip - 1);  // int3 is one byte; RIP is past it
        if (cpu.debugger_ != nullptr) {
          cpu.skipStepAt_ = rip;
          cpu.DebugStopped(DebugStop{DebugStop::Trap, rip});
        }
        return;
      }
      cpu.Reach(rip);
      if (vector == kPageFaultVector) {
        cpu.StopAtPageFault(rip);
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
      cpu.Reach(address);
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

  // A write into a trapped range (Cpu::TrapWrites).
  static void TrappedWrite(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* user) {
    auto& cpu = *static_cast<Cpu*>(user);
    if (cpu.stop_) {
      return;
    }
    Guard(cpu, [&] {
      const uint64_t rip = cpu.Reg(UC_X86_REG_RIP);
      if (!cpu.Counted(rip)) {
        return;  // the firmware filling or checking the bytes
      }
      cpu.Reach(rip);
      CpuMemoryFault memory;
      memory.access = CpuMemoryFault::Write;
      memory.address = address;
      memory.width = static_cast<unsigned>(size);
      memory.trapped = true;
      cpu.stop_ = CpuStop{StopKind::Fault, rip, 0,
                          "guest fault: write of " + std::to_string(size) + " byte(s) at " + HexAddress(address) +
                              " at instruction " + HexAddress(rip),
                          memory};
      uc_emu_stop(cpu.uc_);
    });
  }

  static bool Unmapped(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
    auto& cpu = *static_cast<Cpu*>(user);
    return Guard(cpu, [&]() -> bool {
      if (type != UC_MEM_FETCH_UNMAPPED) {
        cpu.FindBlock();
        bool write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
        // A refused RAM access comes from an instruction not charged yet:
        // the charged ones' RAM accesses went through without a callback.
        bool device = address < (uint64_t{1} << 46) && cpu.client_.IsDeviceAddress(address);
        cpu.ReachMemoryAccess(write, false, /*mayRepeat=*/device);
      }
      if (type != UC_MEM_FETCH_UNMAPPED && address < (uint64_t{1} << 46) && cpu.client_.IsDeviceAddress(address)) {
        uint64_t first = address & ~(kPageSize - 1);
        uint64_t last = (address + static_cast<uint64_t>(size) - 1) & ~(kPageSize - 1);
        cpu.MapDevice(first, last - first + kPageSize);
        return true;
      }
      if (!cpu.stop_) {
        bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
        uint64_t rip = fetch ? address : cpu.lastRip_;
        CpuMemoryFault memory;
        memory.access = fetch                                                          ? CpuMemoryFault::Fetch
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
  Check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Hooks::Interrupt), this, 1, 0), "interrupt hook");
  hooks_.push_back(h);
  Check(uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void*>(&Hooks::Unmapped), this,
                    1, 0),
        "unmapped-memory hook");
  hooks_.push_back(h);
}

Cpu::~Cpu() {
  snapshot_.reset();
  if (uc_ != nullptr) {
    uc_close(uc_);
  }
  for (const RamRange& r : ram_) {
    munmap(r.host, r.size);
  }
}

void Cpu::MapRam(uint64_t base, uint64_t size, std::span<const PageRange> apart) {
  void* host = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (host == MAP_FAILED) {
    throw std::runtime_error("cannot allocate guest RAM at " + HexAddress(base));
  }
  // Our own mapping, so a snapshot can be put back without the processor;
  // handed over in 2 MiB pieces: protecting part of a mapped region makes
  // the library split it, so a small region makes Protect cheap, and a
  // piece of 2 MiB on a 2 MiB boundary is one entry, not 512 page entries,
  // in the physical map the library rebuilds after every protection change.
  //
  // The library numbers its RAM in the order regions are mapped (a split
  // renumbers the pieces, after the rest), keeps a record per 1024 pages of
  // that numbering wherever it has translated code, and makes every store
  // into such a block look the record up and lock it, at about twice the
  // cost of a store elsewhere. So the ranges in `apart` come first, each unsplit,
  // numbered apart from any code.
  std::vector<uint64_t> cuts;
  for (uint64_t at = (base + kRamPiece) & ~(kRamPiece - 1); at < base + size; at += kRamPiece) {
    cuts.push_back(at);
  }
  for (const PageRange& r : apart) {
    if (r.base < base || r.size == 0 || r.base + r.size > base + size || (r.base | r.size) % kPageSize != 0) {
      munmap(host, size);
      throw std::logic_error("RAM range to map apart lies outside the RAM at " + HexAddress(base));
    }
    cuts.push_back(r.base);
    cuts.push_back(r.base + r.size);
  }
  cuts.push_back(base);
  cuts.push_back(base + size);
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

  auto map = [&](uint64_t at, uint64_t end) {
    ++census_.regionsMapped;
    uc_err err = uc_mem_map_ptr(uc_, at, end - at, UC_PROT_ALL, static_cast<uint8_t*>(host) + (at - base));
    if (err != UC_ERR_OK) {
      munmap(host, size);
      Check(err, ("cannot map RAM at " + HexAddress(at)).c_str());
    }
  };
  auto holds = [](const PageRange& r, uint64_t at) { return at >= r.base && at < r.base + r.size; };
  for (const PageRange& r : apart) {
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
      if (holds(r, cuts[i])) {
        map(cuts[i], cuts[i + 1]);
      }
    }
  }
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    if (std::none_of(apart.begin(), apart.end(), [&](const PageRange& r) { return holds(r, cuts[i]); })) {
      map(cuts[i], cuts[i + 1]);
    }
  }
  ram_.push_back(RamRange{base, size, static_cast<uint8_t*>(host)});
}

bool Cpu::IsRam(uint64_t address, uint64_t length) const {
  for (const RamRange& r : ram_) {
    if (address >= r.base && address - r.base <= r.size && length <= r.size - (address - r.base)) {
      return true;
    }
  }
  return false;
}

bool Cpu::Allows(uint64_t address, uint64_t length, unsigned access) const {
  if (!IsRam(address, length)) {
    return false;
  }
  const uint32_t needed = UnicornPerms(access);
  for (auto it = protected_.lower_bound(address & ~(kPageSize - 1)); it != protected_.end() && it->first < address + length;
       ++it) {
    if ((it->second & needed) != needed) {
      return false;
    }
  }
  return true;
}

bool Cpu::PagesAllow(uint64_t address, uint64_t length, unsigned access) {
  if (!Allows(address, length, access)) {
    return false;
  }
  if ((Reg(UC_X86_REG_CR0) & kCr0Paging) == 0 || length == 0) {
    return true;
  }
  const uint64_t cr3 = Reg(UC_X86_REG_CR3);
  for (uint64_t page = address & ~(kPageSize - 1); page < address + length; page += kPageSize) {
    const PageAccess a = WalkPageTables(*this, cr3, page);
    if (!a.present || ((access & kCpuWrite) != 0 && !a.writable)) {
      return false;
    }
  }
  return true;
}

void Cpu::StopAtPageFault(uint64_t rip) {
  const uint64_t cr2 = Reg(UC_X86_REG_CR2);
  const PageAccess page = WalkPageTables(*this, Reg(UC_X86_REG_CR3), cr2);
  std::array<uint8_t, 16> code{};
  size_t readable = 0;
  while (readable < code.size() && IsRam(rip + readable, 1)) {
    ++readable;
  }
  Read(rip, {code.data(), readable});
  CpuMemoryFault memory =
      DescribePageFault({code.data(), readable}, rip, cr2, page, [this](int reg) { return Reg(reg); });
  static constexpr const char* kAccess[] = {"read", "write", "fetch"};
  stop_ = CpuStop{StopKind::Fault, rip, 0,
                  std::string("guest fault: page fault (#PF) on a ") + kAccess[memory.access] + " of " +
                      HexAddress(cr2) + " at instruction " + HexAddress(rip),
                  memory};
  uc_emu_stop(uc_);
}

bool Cpu::WriteIgnoringProtection(uint64_t address, std::span<const uint8_t> in) {
  if (in.empty() || !IsRam(address, in.size())) {
    return false;
  }
  for (uint64_t page = address / kPageSize; page <= (address + in.size() - 1) / kPageSize; ++page) {
    if (page < codePages_.size() && codePages_[page] != 0) {
      return false;
    }
  }
  for (const RamRange& r : ram_) {
    if (address >= r.base && address - r.base < r.size) {
      std::memcpy(r.host + (address - r.base), in.data(), in.size());
      return true;
    }
  }
  return false;
}

void Cpu::MapDevice(uint64_t base, uint64_t size) {
  devices_.push_back(std::make_unique<DeviceRange>(DeviceRange{this, base, size}));
  DeviceRange* range = devices_.back().get();
  ++census_.regionsMapped;
  Check(uc_mmio_map(uc_, base, size, &Hooks::MmioRead, range, &Hooks::MmioWrite, range),
        ("cannot map device range at " + HexAddress(base)).c_str());
}

void Cpu::CountInstructionsIn(uint64_t begin, uint64_t end) {
  counted_.emplace_back(begin, end);
  HookBlocks();
}

void Cpu::TrustCode(uint64_t begin, uint64_t end) {
  trustedBegin_ = begin;
  trustedEnd_ = end;
  HookBlocks();
}

// One block hook, from the end of the trusted code (or the lowest counted
// range, should one lie below it) up: with one hook the library calls it
// straight from the translated code, with more it goes through a helper
// that tries each in turn. The library generates no call for a block below
// the hook's range, so the firmware's blocks run without one.
void Cpu::HookBlocks() {
  for (uint64_t h : blockHooks_) {
    uc_hook_del(uc_, h);
  }
  blockHooks_.clear();
  uint64_t from = trustedBegin_ < trustedEnd_ ? trustedEnd_ : 0;
  for (const auto& [begin, end] : counted_) {
    from = std::min(from, begin);
  }
  uc_hook h;
  Check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Hooks::Block), this, from, UINT64_MAX),
        "block hook");
  blockHooks_.push_back(h);
}

// A block neither counted nor trusted: code the guest's page tables may
// keep from execution (the processor library checks no-execute for none).
void Cpu::ForeignBlock(uint64_t address) {
  if ((address < trustedBegin_ || address >= trustedEnd_) && RefusesFetch(address)) {
    StopAtFetch(address);
  }
}

void Cpu::TakeCensus() {
  if (censusOn_) {
    return;
  }
  uc_hook h;
  Check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Hooks::CensusBlock), this, 1, 0), "census hook");
  hooks_.push_back(h);
  Check(uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Hooks::CensusStore), this, 1, 0),
        "census hook");
  hooks_.push_back(h);
  censusOn_ = true;
}

void Cpu::CensusEnter(uint64_t address, uint32_t size) {
  auto [it, fresh] = censusBlocks_.try_emplace({address, size});
  const bool counted = Counted(address);
  if (fresh) {
    ++(counted ? census_.countedBlocks : census_.uncountedBlocks);
    if (!counted) {
      std::vector<uint8_t> code(size);
      Read(address, code);
      it->second.instructions = decoder_.Decode(address, code).offsets.size();
    }
  }
  if (!counted) {
    census_.uncountedInstructions += it->second.instructions;
  }
}

void Cpu::WatchCode(uint64_t begin, uint64_t end) {
  uc_hook h;
  Check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Hooks::Follow), this, begin, end - 1),
        "code-watch hook");
  hooks_.push_back(h);
}

// Changing a page's protection makes the emulator split its memory region
// and rebuild its whole memory map, so pages that already have the asked
// protection are left alone and the rest go in runs.
void Cpu::Protect(uint64_t base, uint64_t size, unsigned access) {
  uint32_t perms = UnicornPerms(access);
  auto current = [&](uint64_t page) {
    auto it = protected_.find(page);
    return it == protected_.end() ? uint32_t{UC_PROT_ALL} : it->second;
  };
  const uint64_t end = base + size;
  for (uint64_t page = base; page < end;) {
    if (current(page) == perms) {
      page += kPageSize;
      continue;
    }
    uint64_t runEnd = page + kPageSize;
    while (runEnd < end && current(runEnd) != perms) {
      runEnd += kPageSize;
    }
    ++census_.protectionChanges;
    Check(uc_mem_protect(uc_, page, runEnd - page, perms),
          ("cannot protect guest pages at " + HexAddress(page)).c_str());
    for (uint64_t p = page; p < runEnd; p += kPageSize) {
      if (perms == UC_PROT_ALL) {
        protected_.erase(p);
      } else {
        protected_[p] = perms;
      }
    }
    page = runEnd;
  }
}

void Cpu::OpenProtectedPages(const std::vector<Protection>& keep) {
  auto kept = [&](uint64_t page, uint32_t perms) {
    return std::any_of(keep.begin(), keep.end(), [&](const Protection& k) {
      return page >= k.base && page - k.base < k.size && UnicornPerms(k.access) == perms;
    });
  };
  for (auto it = protected_.begin(); it != protected_.end();) {
    if (kept(it->first, it->second)) {
      ++it;
      continue;
    }
    // A run of consecutive protected pages opens in one call.
    uint64_t first = it->first, end = first + kPageSize;
    for (++it; it != protected_.end() && it->first == end && !kept(it->first, it->second); ++it) {
      end += kPageSize;
    }
    Protect(first, end - first, kCpuRead | kCpuWrite | kCpuExecute);
    it = protected_.lower_bound(end);
  }
}

template <typename Op>
bool Cpu::WithPagesOpen(uint64_t address, uint64_t length, const Op& op) {
  if (op()) {
    return true;
  }
  std::vector<std::pair<uint64_t, unsigned>> opened;
  for (auto it = protected_.lower_bound(address & ~(kPageSize - 1));
       it != protected_.end() && it->first < address + length; ++it) {
    opened.push_back(*it);
  }
  if (opened.empty()) {
    return false;
  }
  for (const auto& [page, perms] : opened) {
    ++census_.protectionChanges;
    uc_mem_protect(uc_, page, kPageSize, UC_PROT_ALL);
  }
  bool done = op();
  for (const auto& [page, perms] : opened) {
    ++census_.protectionChanges;
    uc_mem_protect(uc_, page, kPageSize, perms);
  }
  return done;
}

void Cpu::Read(uint64_t address, std::span<uint8_t> out) {
  // RAM is our own mapping: read there, past any protection, without the
  // library's search of its regions.
  for (const RamRange& r : ram_) {
    if (address >= r.base && address - r.base <= r.size && out.size() <= r.size - (address - r.base)) {
      std::memcpy(out.data(), r.host + (address - r.base), out.size());
      return;
    }
  }
  if (!out.empty() && !WithPagesOpen(address, out.size(),
                                     [&] { return uc_mem_read(uc_, address, out.data(), out.size()) == UC_ERR_OK; })) {
    throw GuestMemoryError("guest address range " + HexAddress(address) + "+" + std::to_string(out.size()) +
                           " is not RAM");
  }
}

void Cpu::Write(uint64_t address, std::span<const uint8_t> in) {
  if (!in.empty() && !WithPagesOpen(address, in.size(),
                                    [&] { return uc_mem_write(uc_, address, in.data(), in.size()) == UC_ERR_OK; })) {
    throw GuestMemoryError("guest address range " + HexAddress(address) + "+" + std::to_string(in.size()) +
                           " is not RAM");
  }
}

uint64_t Cpu::Reg(int reg) {
  uint64_t value = 0;
  uc_reg_read(uc_, reg, &value);
  return value;
}

void Cpu::SetReg(int reg, uint64_t value) {
  rspKnown_ = false;
  uc_reg_write(uc_, reg, &value);
}

void Cpu::FindBlock() {
  if (block_ == nullptr) {
    uncountedRip_ = Reg(UC_X86_REG_RIP);
    return;
  }
  const uint64_t rip = Reg(UC_X86_REG_RIP);
  if (!Counted(rip)) {
    FinishBlock();
    uncountedRip_ = rip;
  }
}

void Cpu::Charge(uint64_t count) {
  pending_ += count;
  instructions_ += count;
}

void Cpu::NoteCode(uint64_t address, uint32_t size, uint8_t kind) {
  const uint64_t first = address / kPageSize, last = (address + std::max(size, 1u) - 1) / kPageSize;
  if (last >= codePages_.size()) {
    codePages_.resize(last + 1);
  }
  for (uint64_t page = first; page <= last; ++page) {
    codePages_[page] |= kind;
  }
}

bool Cpu::RefusesFetch(uint64_t address) {
  if ((Reg(UC_X86_REG_CR0) & kCr0Paging) == 0) {
    return false;
  }
  const PageAccess a = WalkPageTables(*this, Reg(UC_X86_REG_CR3), address);
  return a.present && !a.executable;
}

void Cpu::StopAtFetch(uint64_t address) {
  CpuMemoryFault memory{CpuMemoryFault::Fetch, address, 0, true};
  stop_ = CpuStop{StopKind::Fault, address, 0,
                  "guest fault: fetch from a no-execute page at instruction " + HexAddress(address), memory};
  uc_emu_stop(uc_);
}

void Cpu::EnterBlock(uint64_t address, uint32_t size) {
  FinishBlock();
  if (stop_) {
    return;
  }
  if (!Counted(address)) {
    ForeignBlock(address);
    return;
  }
  RecentBlock& recent = recent_[(address ^ (address >> 12)) % kRecentBlocks];
  const bool known = recent.address == address && recent.size == size;
  if (!known || recent.block == nullptr) {
    auto it = blocks_.find(address);
    if (it == blocks_.end() || it->second.size != size) {
      if (RefusesFetch(address)) {
        StopAtFetch(address);
        return;
      }
      std::vector<uint8_t> code(size);
      Read(address, code);
      it = blocks_.insert_or_assign(address, decoder_.Decode(address, code)).first;
      NoteCode(address, size, kCountedCode);
    }
    recent = RecentBlock{address, size, &it->second};
  }
  const DecodedBlock& block = *recent.block;
  if (recordBlocks_) {
    auto [recorded, fresh] = executedBlocks_.try_emplace({address, block.size});
    if (fresh) {
      recorded->second.offsets = block.offsets;
      recorded->second.conditionalTarget = block.conditionalTarget;
    }
    ++recorded->second.runs;
    if (lastRecorded_ != nullptr && lastRecorded_->conditionalTarget != 0) {
      lastRecorded_->taken += address == lastRecorded_->conditionalTarget ? 1 : 0;
      lastRecorded_->notTaken += address == lastRecordedEnd_ && address != lastRecorded_->conditionalTarget ? 1 : 0;
    }
    lastRecorded_ = &recorded->second;
    lastRecordedEnd_ = address + block.size;
  }
  if (blockObserver_ != nullptr) {
    blockObserver_(blockObserverContext_, address);
  }
  // RSP is read only where the last block did not follow the stack to
  // this one: after a call, a return, a jump through a register or memory
  // (the ways to code outside the ranges and back), any other write of
  // RSP, and at the first block of a run.
  const uint64_t rsp = rspKnown_ ? rspNext_ : Reg(UC_X86_REG_RSP);
  rspKnown_ = block.stackThrough;
  rspNext_ = rsp + static_cast<uint64_t>(block.endStackDelta);
  uint64_t lowest = rsp + static_cast<uint64_t>(block.lowestStackDelta);
  if (lowest < lowestRsp_) {
    lowestRsp_ = lowest;
  }
  lastRip_ = address;
  uint64_t count = block.offsets.size();
  if (count > budget_ - std::min(budget_, instructions_)) {
    // The instruction that would be number budget + 1 is where the guest hung.
    uint64_t before = budget_ - std::min(budget_, instructions_);
    Charge(before + 1);
    lastRip_ = address + block.offsets[before];
    if (!stop_) {
      RequestStop(StopKind::Hang, "guest hung: instruction budget of " + std::to_string(budget_) +
                                      " exhausted at instruction " + HexAddress(lastRip_) + " (a hang or dead loop)");
    }
    return;
  }
  block_ = &block;
  blockStart_ = address;
  blockCharged_ = 0;
}

std::vector<std::pair<uint64_t, uint64_t>> Cpu::ExecutedInstructions() const {
  std::map<uint64_t, uint64_t> runs;
  for (const auto& [where, recorded] : executedBlocks_) {
    for (uint32_t offset : recorded.offsets) {
      runs[where.first + offset] += recorded.runs;
    }
  }
  return {runs.begin(), runs.end()};
}

std::vector<Cpu::Branch> Cpu::ExecutedBranches() const {
  std::map<uint64_t, Branch> branches;
  for (const auto& [where, recorded] : executedBlocks_) {
    if (recorded.conditionalTarget != 0) {
      Branch& b = branches[where.first + recorded.offsets.back()];
      b.address = where.first + recorded.offsets.back();
      b.taken += recorded.taken;
      b.notTaken += recorded.notTaken;
    }
  }
  std::vector<Branch> out;
  for (const auto& [address, b] : branches) {
    out.push_back(b);
  }
  return out;
}

void Cpu::FinishBlock() {
  if (block_ != nullptr) {
    Charge(block_->offsets.size() - blockCharged_);
    block_ = nullptr;
  }
}

void Cpu::ReachIndex(uint32_t index) {
  uint32_t through = index + 1;
  if (through > blockCharged_) {
    Charge(through - blockCharged_);
    blockCharged_ = through;
    blockDone_ = 0;
  }
  lastRip_ = blockStart_ + block_->offsets[index];
}

void Cpu::Reach(uint64_t rip) {
  if (block_ != nullptr && rip >= blockStart_ && rip - blockStart_ < block_->size) {
    ReachIndex(block_->IndexAt(rip - blockStart_));
  } else {
    FinishBlock();
  }
  Flush();
}

void Cpu::ReachPortAccess() {
  if (block_ == nullptr) {
    Flush();
    return;
  }
  const auto& access = block_->access;
  for (uint32_t i = blockCharged_; i < access.size(); ++i) {
    if (access[i] & kAccessPort) {
      ReachIndex(i);
      Flush();
      return;
    }
  }
  // Another access of the string instruction reached last.
  Flush();
}

void Cpu::ReachMemoryAccess(bool write, bool consume, bool mayRepeat) {
  if (block_ == nullptr) {
    Flush();
    return;
  }
  const auto& access = block_->access;
  const uint8_t bit = write ? kAccessWrite : kAccessRead;
  uint32_t index = UINT32_MAX;
  if (mayRepeat && blockCharged_ > 0) {
    uint32_t last = blockCharged_ - 1;
    bool again = (access[last] & bit) && !(blockDone_ & bit) && (write || !(blockDone_ & kAccessWrite));
    if (again) {
      index = last;
    }
  }
  for (uint32_t i = blockCharged_; index == UINT32_MAX && i < access.size(); ++i) {
    if (access[i] & bit) {
      index = i;
    }
  }
  if (index != UINT32_MAX) {
    ReachIndex(index);
    if (consume) {
      blockDone_ |= bit;
    }
  }
  Flush();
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
  Check(uc_hook_add(uc_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Hooks::Access), this, 1, 0),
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

void Cpu::TrapWrites(uint64_t begin, uint64_t end) {
  if (begin >= end || writeTraps_.contains({begin, end})) {
    return;
  }
  uc_hook h;
  Check(uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Hooks::TrappedWrite), this, begin, end - 1),
        "write trap");
  writeTraps_[{begin, end}] = h;
}

void Cpu::UntrapWrites(uint64_t begin, uint64_t end) {
  auto it = writeTraps_.find({begin, end});
  if (it != writeTraps_.end()) {
    uc_hook_del(uc_, it->second);
    writeTraps_.erase(it);
  }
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

CpuStop Cpu::Start(uint64_t entry, const std::vector<uint64_t>& args, const RunLimits& limits,
                   std::optional<uint64_t> until) {
  static constexpr int kRegs[] = {UC_X86_REG_RDI, UC_X86_REG_RSI, UC_X86_REG_RDX,
                                  UC_X86_REG_RCX, UC_X86_REG_R8,  UC_X86_REG_R9};
  if (args.size() > 6) {
    throw std::invalid_argument("Cpu::Start takes at most six arguments");
  }
  for (size_t i = 0; i < args.size(); ++i) {
    SetReg(kRegs[i], args[i]);
  }
  SetReg(UC_X86_REG_RFLAGS, 0x2);
  // Without `until` no address ends the run: a client stops it (the firmware's exit).
  return Execute(entry, until.value_or(~uint64_t{0}), limits);
}

CpuStop Cpu::Execute(uint64_t entry, uint64_t until, const RunLimits& limits) {
  stop_.reset();
  limits_ = limits;
  budget_ = limits.instructionBudget;
  lastRip_ = entry;
  block_ = nullptr;
  rspKnown_ = false;
  uc_err err = uc_emu_start(uc_, entry, until, 0, 0);
  // A stop from inside a block has charged the instructions that ran.
  if (!stop_) {
    FinishBlock();
  }
  block_ = nullptr;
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

void Cpu::Snapshot() {
  if (snapshot_ != nullptr) {
    throw std::logic_error("Cpu::Snapshot taken twice");
  }
  auto snap = std::make_unique<RamSnapshot>();
  Check(uc_context_alloc(uc_, &snap->context), "cannot keep the processor's registers");
  Check(uc_context_save(uc_, snap->context), "cannot keep the processor's registers");
  snap->entryRsp = entryRsp_;
  for (const RamRange& r : ram_) {
    // Pages never touched read as zero and stay out of the host's memory.
    RamSnapshot::Range range{r.base, std::vector<uint8_t>(r.size), std::vector<unsigned char>(r.size / kPageSize, 1)};
    mincore(r.host, r.size, range.resident.data());
    for (uint64_t page = 0; page < range.resident.size(); ++page) {
      if (range.resident[page] & 1) {
        std::memcpy(range.bytes.data() + page * kPageSize, r.host + page * kPageSize, kPageSize);
      }
    }
    snap->ranges.push_back(std::move(range));
  }
  snapshot_ = std::move(snap);
}

// The pages the guest wrote are copied back into RAM directly, which keeps
// the translated code. A page the guest never touched is not resident in
// the host's mapping, so only resident pages are compared. Code is
// translated again only where the guest rewrote the bytes of a block it ran.
void Cpu::Restore() {
  if (snapshot_ == nullptr) {
    throw std::logic_error("Cpu::Restore without a snapshot");
  }
  for (size_t i = 0; i < snapshot_->ranges.size(); ++i) {
    RamSnapshot::Range& r = snapshot_->ranges[i];
    uint8_t* host = ram_[i].host;
    const uint64_t pages = r.bytes.size() / kPageSize;
    r.resident.resize(pages);
    if (mincore(host, r.bytes.size(), r.resident.data()) != 0) {
      std::fill(r.resident.begin(), r.resident.end(), 1);
    }
    for (uint64_t page = 0; page < pages; ++page) {
      const uint64_t offset = page * kPageSize;
      if (!(r.resident[page] & 1) || std::memcmp(host + offset, r.bytes.data() + offset, kPageSize) == 0) {
        continue;
      }
      const uint64_t begin = r.base + offset;
      const uint8_t code = begin / kPageSize < codePages_.size() ? codePages_[begin / kPageSize] : 0;
      if (code == 0) {
        // Code outside the counted ranges that ran from this page since the
        // snapshot is translated from bytes the restore replaces: the
        // library drops it (nothing, where no code ran).
        std::memcpy(host + offset, r.bytes.data() + offset, kPageSize);
        uc_ctl_remove_cache(uc_, begin, begin + kPageSize);
        continue;
      }
      bool rewritten = false;
      for (auto it = blocks_.begin(); !rewritten && it != blocks_.end(); ++it) {
        const uint64_t start = it->first;
        const uint64_t from = std::max({start, begin, r.base}),
                       to = std::min(start + it->second.size, begin + kPageSize);
        rewritten = from < to && std::memcmp(host + (from - r.base), r.bytes.data() + (from - r.base), to - from) != 0;
      }
      std::memcpy(host + offset, r.bytes.data() + offset, kPageSize);
      if (rewritten) {
        uint64_t low = begin > kPageSize ? begin - kPageSize : begin, high = begin + 2 * kPageSize;
        uc_ctl_remove_cache(uc_, low, high);
        std::erase_if(blocks_, [&](const auto& b) { return b.first + b.second.size > low && b.first < high; });
        for (uint64_t page = low / kPageSize; page < high / kPageSize && page < codePages_.size(); ++page) {
          codePages_[page] = 0;
        }
        std::fill(recent_.begin(), recent_.end(), RecentBlock{});
      }
    }
  }
  Check(uc_context_restore(uc_, snapshot_->context), "cannot restore the processor's registers");
  instructions_ = pending_ = 0;
  entryRsp_ = lowestRsp_ = snapshot_->entryRsp;
  block_ = nullptr;
  rspKnown_ = false;
}

CpuStop Cpu::Resume(const RunLimits& limits) { return Execute(Reg(UC_X86_REG_RIP), ~uint64_t{0}, limits); }

}  // namespace qv::emu

// The CPU emulator library keeps some allocations until the process ends,
// which the leak checker of sanitizer builds would report as ours and fail
// the run. Our own allocations are still checked. Linked statically, the
// library's frames are known by its functions' target suffix.
// The name is the sanitizer runtime's hook, reserved on purpose.
extern "C" const char* __lsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
  return "leak:libunicorn.so\nleak:_x86_64\n";
}
