// The processor library's callbacks, and where each is registered. No
// exception may cross them: a client's exception becomes a guest fault and
// ends the run.
#include <Cpu/Cpu.h>

#include <Cpu/UnicornCheck.h>

#include <algorithm>
#include <exception>

namespace qv::emu {

namespace {

constexpr uint64_t kPageSize = 0x1000;

// The processor library raises a page fault from the guest's own page
// tables with RIP at the faulting instruction and CR2 at the address.
constexpr uint32_t kPageFaultVector = 14;

// Gives null for a vector not listed, such as 32, and Interrupt then prints the number instead.
// Vector 3 and page faults are handled there before the lookup.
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

// The phrase is completed by the caller with the address and the instruction. Any type without a
// case of its own reads as a plain unmapped access.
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

}  // namespace

// A view of the live processor, not a copy: each call reads the registers or the stack at that
// moment. It holds the values of a call only while the guest stands at a function's first
// instruction, before RSP moves, and Follow's instance ends with the callback.
class Cpu::Registers final : public CallRegisters {
 public:
  explicit Registers(Cpu& cpu) : cpu_(cpu) {}
  uint64_t Arg(unsigned index) override {
    static constexpr int kRegs[] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9};
    if (index < 4) {
      return cpu_.Reg(kRegs[index]);
    }
    // The first stack argument has index 4, so 4 is taken off before scaling: index 6 reads RSP +
    // 0x28 + 16 = RSP + 0x38.
    return cpu_.Load<uint64_t>(cpu_.Reg(UC_X86_REG_RSP) + 0x28 + 8 * (index - 4));
  }
  uint64_t ReturnAddress() override { return cpu_.Load<uint64_t>(cpu_.Reg(UC_X86_REG_RSP)); }

 private:
  Cpu& cpu_;
};

struct Cpu::Hooks {
  // Wraps a callback's body so that nothing is thrown through the library's own frames. Whatever
  // is caught is turned into a stop or a failure of this Cpu, and the callback still returns
  // normally to the library.
  template <class F>
  static auto Guard(Cpu& cpu, F&& body) -> decltype(body()) {
    try {
      return body();
    } catch (const GuestStopError& e) {
      // GuestStopError is itself a std::exception, so its handler has to come first; otherwise the
      // kind chosen by the client would be lost in Fail.
      cpu.RequestStop(e.Kind(), e.what());
    } catch (const std::exception& e) {
      cpu.Fail(e.what());
    } catch (...) {
      cpu.Fail("unknown host error");
    }
    // The value-initialized result goes back to the library after an exception: 0 for a port or
    // device read, false for Unmapped (access refused), nothing for a void body.
    return decltype(body())();
  }

  static void Block(uc_engine*, uint64_t address, uint32_t size, void* user) {
    auto& cpu = *static_cast<Cpu*>(user);
    ++cpu.census_.blockHookCalls;
    Guard(cpu, [&] { cpu.clock_.EnterBlock(address, size); });
  }

  static void CensusBlock(uc_engine*, uint64_t address, uint32_t size, void* user) {
    auto& cpu = *static_cast<Cpu*>(user);
    Guard(cpu, [&] { cpu.CensusEnter(address, size); });
  }

  // Sorted by where RIP lies, not by the address stored to, which is why the address parameter
  // goes unnamed.
  static void CensusStore(uc_engine*, uc_mem_type, uint64_t, int, int64_t, void* user) {
    auto& cpu = *static_cast<Cpu*>(user);
    ++(cpu.clock_.Counted(cpu.Reg(UC_X86_REG_RIP)) ? cpu.census_.countedStores : cpu.census_.uncountedStores);
  }

  // The clock is advanced to this instruction before the client hears of it, so that the client's
  // count is current inside Executing.
  static void Follow(uc_engine*, uint64_t address, uint32_t, void* user) {
    auto& cpu = *static_cast<Cpu*>(user);
    Guard(cpu, [&] {
      cpu.clock_.Reach(address);
      Registers registers(cpu);
      cpu.client_.Executing(address, cpu.Reg(UC_X86_REG_RSP), registers);
    });
  }

  // The order matters: the clock is first brought up to the port access, and only then is
  // AccessRip asked for the instruction's address to pass on. If the client throws, the guest
  // reads 0.
  static uint32_t In(uc_engine*, uint32_t port, int size, void* user) {
    auto& cpu = *static_cast<Cpu*>(user);
    return Guard(cpu, [&]() -> uint32_t {
      cpu.clock_.FindBlock();
      cpu.clock_.ReachPortAccess();
      return static_cast<uint32_t>(
          cpu.client_.IoRead(static_cast<uint16_t>(port), static_cast<unsigned>(size), cpu.clock_.AccessRip()));
    });
  }

  static void Out(uc_engine*, uint32_t port, int size, uint32_t value, void* user) {
    auto& cpu = *static_cast<Cpu*>(user);
    Guard(cpu, [&] {
      cpu.clock_.FindBlock();
      cpu.clock_.ReachPortAccess();
      cpu.client_.IoWrite(static_cast<uint16_t>(port), static_cast<unsigned>(size), value, cpu.clock_.AccessRip());
    });
  }

  // The user pointer here is the DeviceRange, not the Cpu, because the library passes an offset
  // into the mapped range. The client gets the full address: base 0xE0000000 and offset 0x14 give
  // 0xE0000014.
  static uint64_t MmioRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
    auto& range = *static_cast<DeviceRange*>(user);
    Cpu& cpu = *range.cpu;
    return Guard(cpu, [&]() -> uint64_t {
      cpu.clock_.FindBlock();
      cpu.clock_.ReachMemoryAccess(false, true);
      return cpu.client_.MmioRead(range.base + offset, size, cpu.clock_.AccessRip());
    });
  }

  static void MmioWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    auto& range = *static_cast<DeviceRange*>(user);
    Cpu& cpu = *range.cpu;
    Guard(cpu, [&] {
      cpu.clock_.FindBlock();
      cpu.clock_.ReachMemoryAccess(true, true);
      cpu.client_.MmioWrite(range.base + offset, size, value, cpu.clock_.AccessRip());
    });
  }

  static void Interrupt(uc_engine*, uint32_t vector, void* user) {
    auto& cpu = *static_cast<Cpu*>(user);
    Guard(cpu, [&] {
      uint64_t rip = cpu.Reg(UC_X86_REG_RIP);
      if (vector == 3) {
        // With an int3 at 0x1000, RIP is already 0x1001, so the clock and the client are given
        // 0x1000.
        cpu.clock_.Reach(rip - 1);
        cpu.client_.Breakpoint(rip - 1);  // int3 is one byte; RIP is past it
        // Without a debugger the guest simply goes on after the int3. With one, the run stops with
        // RIP past the int3, and only after the client's Breakpoint has returned; if that throws,
        // Guard ends the run and the debugger's part is skipped.
        if (cpu.debug_.Debugger() != nullptr) {
          cpu.debug_.Trapped(rip);
          cpu.DebugStopped(DebugStop{DebugStop::Trap, rip});
        }
        return;
      }
      // For the remaining vectors RIP is used as it stands, without the step back. The clock is
      // advanced before either kind of stop is recorded.
      cpu.clock_.Reach(rip);
      if (vector == kPageFaultVector) {
        cpu.StopAtPageFault(rip);
        return;
      }
      const char* name = ExceptionName(vector);
      // The temporary string behind c_str() lives until this whole call is done, so the pointer is
      // still valid when it is appended. Vector 32 gives "guest fault: interrupt 32 at
      // instruction" and the address.
      cpu.RequestStop(StopKind::Fault, std::string("guest fault: ") +
                                           (name ? name : ("interrupt " + std::to_string(vector)).c_str()) +
                                           " at instruction " + HexAddress(rip));
    });
  }

  // Every instruction while debug hooks are in: stop conditions are
  // checked before the instruction runs.
  static void Debug(uc_engine*, uint64_t address, uint32_t, void* user) {
    auto& cpu = *static_cast<Cpu*>(user);
    // The hook stays installed after a debugger detaches, so it has to fall idle by itself. It
    // also keeps out once a stop is recorded, so that the first reason stands.
    if (cpu.debug_.Debugger() == nullptr || cpu.stop_) {
      return;
    }
    Guard(cpu, [&] {
      cpu.clock_.Reach(address);
      if (auto stop = cpu.debug_.BeforeInstruction(address)) {
        cpu.DebugStopped(*stop);
      }
    });
  }

  // Guest data accesses, for watchpoints.
  static void Access(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
    auto& cpu = *static_cast<Cpu*>(user);
    // This runs at every guest data access once the hooks are in, so it leaves at once when
    // nothing is watched. It only passes the access on and ends no run itself.
    if (cpu.debug_.Watching()) {
      cpu.debug_.Accessed(type == UC_MEM_WRITE, address, static_cast<uint64_t>(size));
    }
  }

  // A write into a trapped range (Cpu::TrapWrites).
  static void TrappedWrite(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* user) {
    auto& cpu = *static_cast<Cpu*>(user);
    // The first trapped write decides the stop. Overlapping ranges have a hook each, so one store
    // can arrive here twice.
    if (cpu.stop_) {
      return;
    }
    Guard(cpu, [&] {
      const uint64_t rip = cpu.Reg(UC_X86_REG_RIP);
      // The hook fires for a write by any code, so the writer is told apart here, by whether its
      // RIP lies in a counted range.
      if (!cpu.clock_.Counted(rip)) {
        return;  // the firmware filling or checking the bytes
      }
      cpu.clock_.Reach(rip);
      CpuMemoryFault memory;
      memory.access = CpuMemoryFault::Write;
      memory.address = address;
      memory.width = static_cast<unsigned>(size);
      memory.trapped = true;
      // Filled in directly because RequestStop takes only a kind and a message, and this stop also
      // carries the memory record. The 0 is RAX, which has meaning only for a run that returned.
      cpu.stop_ = CpuStop{StopKind::Fault, rip, 0,
                          "guest fault: write of " + std::to_string(size) + " byte(s) at " + HexAddress(address) +
                              " at instruction " + HexAddress(rip),
                          memory};
      uc_emu_stop(cpu.uc_);
    });
  }

  // Serves both unmapped and protected accesses. True tells the library to try the access again,
  // false to give it up and end the run.
  static bool Unmapped(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
    auto& cpu = *static_cast<Cpu*>(user);
    return Guard(cpu, [&]() -> bool {
      if (type != UC_MEM_FETCH_UNMAPPED) {
        cpu.clock_.FindBlock();
        bool write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
        // A refused RAM access comes from an instruction not charged yet:
        // the charged ones' RAM accesses went through without a callback.
        bool device = address < (uint64_t{1} << 46) && cpu.client_.IsDeviceAddress(address);
        cpu.clock_.ReachMemoryAccess(write, false, /*mayRepeat=*/device);
      }
      // An address of 2^46 or above is never offered to the client as a device and ends as a
      // fault, as does a fetch from unmapped memory.
      if (type != UC_MEM_FETCH_UNMAPPED && address < (uint64_t{1} << 46) && cpu.client_.IsDeviceAddress(address)) {
        // Covers each page the access touches: 4 bytes at 0xE0000FFE end at 0xE0001001, so first
        // is 0xE0000000, last is 0xE0001000 and 0x2000 bytes are mapped.
        uint64_t first = address & ~(kPageSize - 1);
        uint64_t last = (address + static_cast<uint64_t>(size) - 1) & ~(kPageSize - 1);
        cpu.MapDevice(first, last - first + kPageSize);
        // The repeated access now finds the device range and arrives in MmioRead or MmioWrite,
        // where the client is called.
        return true;
      }
      // A stop already recorded, such as one the client requested while the clock was being
      // advanced above, keeps its reason.
      if (!cpu.stop_) {
        bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
        // On a failed fetch the instruction is the address itself: a jump to 0 is reported at
        // instruction 0. For data the clock knows the instruction, having just been advanced to
        // it.
        uint64_t rip = fetch ? address : cpu.clock_.LastRip();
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

// Installs what does not depend on code ranges; the block hook is left to HookBlocks. Passing 1
// and 0 as begin and end, a range that ends before it begins, makes the library apply a hook to
// all addresses.
void Cpu::InstallHooks() {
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

void Cpu::MapDevice(uint64_t base, uint64_t size) {
  // The library keeps this pointer for as long as the range is mapped, so each DeviceRange is
  // allocated on its own: growing devices_ moves the owners, not the objects.
  devices_.push_back(std::make_unique<DeviceRange>(DeviceRange{this, base, size}));
  DeviceRange* range = devices_.back().get();
  ++census_.regionsMapped;
  Check(uc_mmio_map(uc_, base, size, &Hooks::MmioRead, range, &Hooks::MmioWrite, range),
        ("cannot map device range at " + HexAddress(base)).c_str());
}

void Cpu::CountInstructionsIn(uint64_t begin, uint64_t end) {
  // The range has to be added first, since HookBlocks works out its start from the clock's counted
  // ranges.
  clock_.CountIn(begin, end);
  HookBlocks();
}

// There is one trusted range: a second call replaces the first, whereas CountInstructionsIn adds.
// An empty range means no trusted code.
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
  // With trusted code at [0x100000, 0x200000) and counted code at 0x400000, the hook starts at
  // 0x200000. Counted code at 0x80000 would pull the start down to 0x80000, and the trusted blocks
  // would then be hooked too. Without trusted code it starts at 0.
  uint64_t from = trustedBegin_ < trustedEnd_ ? trustedEnd_ : 0;
  for (const auto& [begin, end] : clock_.CountedRanges()) {
    from = std::min(from, begin);
  }
  uc_hook h;
  Check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Hooks::Block), this, from, UINT64_MAX),
        "block hook");
  blockHooks_.push_back(h);
}

void Cpu::TakeCensus() {
  // A second set of hooks would count every block and store twice.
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

// Blocks are told apart by start and size, as the same start can be run with different lengths. An
// uncounted block is decoded only when first seen and its instruction count kept: 5 instructions
// run 3 times add 15 to uncountedInstructions but 1 to uncountedBlocks. For counted blocks the
// entry stays 0, as their instructions are the clock's business.
void Cpu::CensusEnter(uint64_t address, uint32_t size) {
  auto [it, fresh] = censusBlocks_.try_emplace({address, size});
  const bool counted = clock_.Counted(address);
  if (fresh) {
    ++(counted ? census_.countedBlocks : census_.uncountedBlocks);
    if (!counted) {
      std::vector<uint8_t> code(size);
      Read(address, code);
      it->second = clock_.Decoder().Decode(address, code).offsets.size();
    }
  }
  if (!counted) {
    census_.uncountedInstructions += it->second;
  }
}

// The library's bounds include the end, hence end - 1: [0x1000, 0x2000) becomes 0x1000 to 0x1FFF.
// The range must not be empty, because an end below the begin would mean all addresses.
void Cpu::WatchCode(uint64_t begin, uint64_t end) {
  uc_hook h;
  Check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Hooks::Follow), this, begin, end - 1),
        "code-watch hook");
  hooks_.push_back(h);
}

void Cpu::AttachDebugger(CpuDebugger* debugger) {
  debug_.Attach(debugger);
  // The debugger is already exchanged above; the hooks go in once, with the first one attached,
  // and serve every later one.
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

void Cpu::TrapWrites(uint64_t begin, uint64_t end) {
  // An empty range would reach the library with its end below its begin and so trap writes
  // everywhere. A range already trapped keeps its single hook, so one UntrapWrites removes it
  // however often it was asked for.
  if (begin >= end || writeTraps_.contains({begin, end})) {
    return;
  }
  uc_hook h;
  Check(uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Hooks::TrappedWrite), this, begin, end - 1),
        "write trap");
  writeTraps_[{begin, end}] = h;
}

void Cpu::UntrapWrites(uint64_t begin, uint64_t end) {
  // Only the exact pair given to TrapWrites matches; part of a trapped range, or one never
  // trapped, changes nothing.
  auto it = writeTraps_.find({begin, end});
  if (it != writeTraps_.end()) {
    uc_hook_del(uc_, it->second);
    writeTraps_.erase(it);
  }
}

}  // namespace qv::emu
