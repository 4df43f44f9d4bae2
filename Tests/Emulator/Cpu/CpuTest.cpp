// The processor wrapper on small hand-assembled programs: arguments at
// entry, port and memory-mapped accesses, breakpoints, and how faults,
// hangs and the client end a run.
#include <Cpu/Cpu.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::emu {
namespace {

using ::testing::HasSubstr;

constexpr uint64_t kReturnStub = 0x2000;
constexpr uint64_t kCode = 0x10000;
constexpr uint64_t kStackTop = 0x100000;

struct Access {
  bool port;
  bool write;
  uint64_t address;
  unsigned width;
  uint64_t value;
  uint64_t rip;
  bool operator==(const Access&) const = default;
};

class RecordingClient : public CpuClient {
 public:
  void Retired(uint64_t n) override { retired += n; }
  uint64_t IoRead(uint16_t port, unsigned width, uint64_t rip) override {
    retiredAt.push_back(retired);
    accesses.push_back({true, false, port, width, ioValue, rip});
    return ioValue;
  }
  void IoWrite(uint16_t port, unsigned width, uint64_t value, uint64_t rip) override {
    if (stopWith) {
      throw GuestStopError(StopKind::Fault, *stopWith);
    }
    retiredAt.push_back(retired);
    accesses.push_back({true, true, port, width, value, rip});
  }
  uint64_t MmioRead(uint64_t address, unsigned width, uint64_t rip) override {
    retiredAt.push_back(retired);
    accesses.push_back({false, false, address, width, 0x12345678, rip});
    return 0x12345678;
  }
  void MmioWrite(uint64_t address, unsigned width, uint64_t value, uint64_t rip) override {
    retiredAt.push_back(retired);
    accesses.push_back({false, true, address, width, value, rip});
  }
  void Breakpoint(uint64_t address) override { breakpoints.push_back(address); }
  bool IsDeviceAddress(uint64_t address) override { return address >= 0x80000000; }

  uint64_t retired = 0;
  std::vector<uint64_t> retiredAt;  // `retired` as each access arrived
  uint64_t ioValue = 0x5A;
  std::vector<Access> accesses;
  std::vector<uint64_t> breakpoints;
  std::optional<std::string> stopWith;  // IoWrite ends the run with this message
};

class CpuTest : public ::testing::Test {
 protected:
  CpuTest() : cpu(client) {
    cpu.MapRam(0x1000, kStackTop - 0x1000);
    cpu.CountInstructionsIn(kCode, kCode + 0x1000);
  }

  // Enters kCode as a call whose return address is kReturnStub, where the
  // run ends, with the arguments 0x1111 and 0x2222.
  CpuStop Enter(uint64_t budget) {
    const uint64_t rsp = kStackTop - 0x38;  // RSP + 8 16-byte aligned, as after a call
    cpu.Store<uint64_t>(rsp, kReturnStub);
    cpu.WriteRegister(CpuRegister::Rsp, rsp);
    cpu.SetStackReference(rsp);
    return cpu.Start(kCode, {0x1111, 0x2222}, RunLimits{budget}, kReturnStub);
  }

  CpuStop Run(const std::vector<uint8_t>& code, uint64_t budget = 1'000'000) {
    cpu.Write(kCode, code);
    return Enter(budget);
  }

  RecordingClient client;
  Cpu cpu;
};

TEST_F(CpuTest, ArgumentsArriveAndPortAccessesReachTheClientWithTheirInstruction) {
  const std::vector<uint8_t> code = {
      0x48, 0x89, 0xF8,        // mov rax, rdi (the first argument)
      0xE7, 0x84,              // +3  out 0x84, eax
      0x48, 0x89, 0xF0,        // mov rax, rsi (the second)
      0x66, 0xBA, 0xF8, 0x03,  // mov dx, 0x3F8
      0xEE,                    // +12 out dx, al
      0xE4, 0x71,              // +13 in al, 0x71
      0xC3,                    // ret
  };
  CpuStop stop = Run(code);
  ASSERT_EQ(stop.kind, StopKind::Returned) << stop.message;
  EXPECT_EQ(stop.rax, 0x225Au);
  EXPECT_EQ(client.accesses, (std::vector<Access>{{true, true, 0x84, 4, 0x1111, kCode + 3},
                                                  {true, true, 0x3F8, 1, 0x22, kCode + 12},
                                                  {true, false, 0x71, 1, 0x5A, kCode + 13}}));
  EXPECT_EQ(client.retired, cpu.Instructions());
  EXPECT_EQ(cpu.Instructions(), 7u);
}

// The deepest stack below the entry's stack pointer: what the program's own
// instructions reach, and the return address a call pushes.
TEST_F(CpuTest, StackDepthIsTheLowestStackPointerBelowTheEntry) {
  const std::vector<uint8_t> code = {
      0x53,                                // push rbx
      0x48, 0x81, 0xEC, 0x00, 0x01, 0, 0,  // sub rsp, 0x100
      0xE8, 0x09, 0,    0,    0,           // call F
      0x48, 0x81, 0xC4, 0x00, 0x01, 0, 0,  // add rsp, 0x100
      0x5B,                                // pop rbx
      0xC3,                                // ret
      0xC3,                                // F: ret
  };
  CpuStop stop = Run(code);
  ASSERT_EQ(stop.kind, StopKind::Returned) << stop.message;
  EXPECT_EQ(cpu.StackDepth(), 8u + 0x100 + 8);
}

TEST_F(CpuTest, StackDepthOfALeafIsItsOwnPushes) {
  CpuStop stop =
      Run({0x53, 0x55, 0x5D, 0x5B, 0x31, 0xC0, 0xC3});  // push rbx; push rbp; pop rbp; pop rbx; xor eax, eax; ret
  ASSERT_EQ(stop.kind, StopKind::Returned) << stop.message;
  EXPECT_EQ(cpu.StackDepth(), 16u);
}

TEST_F(CpuTest, BreakpointIsRecordedAndExecutionResumesAfterIt) {
  CpuStop stop = Run({0x90, 0xCC, 0xE6, 0x80, 0x31, 0xC0, 0xC3});  // nop; int3; out 0x80, al; xor eax, eax; ret
  ASSERT_EQ(stop.kind, StopKind::Returned) << stop.message;
  EXPECT_EQ(client.breakpoints, std::vector<uint64_t>{kCode + 1});
  ASSERT_EQ(client.accesses.size(), 1u);
  EXPECT_EQ(client.accesses[0].rip, kCode + 2);
}

TEST_F(CpuTest, DeviceAddressesReachTheClientWithWidthAndInstruction) {
  const std::vector<uint8_t> code = {
      0xA1, 0x10, 0, 0, 0x80, 0, 0, 0, 0,  // mov eax, [0x80000010]
      0xA2, 0x20, 0, 0, 0x80, 0, 0, 0, 0,  // mov [0x80000020], al
      0xC3,
  };
  CpuStop stop = Run(code);
  ASSERT_EQ(stop.kind, StopKind::Returned) << stop.message;
  ASSERT_EQ(client.accesses.size(), 2u);
  EXPECT_EQ(client.accesses[0], (Access{false, false, 0x80000010, 4, 0x12345678, kCode}));
  EXPECT_EQ(client.accesses[1], (Access{false, true, 0x80000020, 1, 0x78, kCode + 9}));
}

// Instructions are counted a block at a time, yet each access sees exactly
// the instructions up to and including the one making it, and names it.
// Trusted code outside the counted range runs without the block hook: its
// instructions are not counted, the counted block that left for it is
// charged before its accesses, and counted code it calls back has its stack
// sampled afresh, even when the counted side left by a jump, not a call.
TEST_F(CpuTest, UncountedCodeRunsUnhookedAndCountedCodeItCallsIsMeasured) {
  constexpr uint64_t kOutside = 0x8000, kCallback = kCode + 0x100;  // trusted code below the counted, as the firmware lies
  auto movRax = [](uint64_t value) {
    std::vector<uint8_t> bytes = {0x48, 0xB8};
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return bytes;
  };
  std::vector<uint8_t> main = movRax(kOutside);
  main.insert(main.end(), {0xFF, 0xE0});  // jmp rax
  std::vector<uint8_t> outside = {0x48, 0x81, 0xEC, 0x00, 0x02, 0, 0, 0xE6, 0x80};  // sub rsp, 0x200; out 0x80, al
  const uint64_t outAt = kOutside + 7;
  auto call = movRax(kCallback);
  outside.insert(outside.end(), call.begin(), call.end());
  outside.insert(outside.end(), {0xFF, 0xD0, 0x48, 0x81, 0xC4, 0x00, 0x02, 0, 0, 0xC3});  // call rax; add rsp, 0x200; ret
  cpu.Write(kOutside, outside);
  cpu.Write(kCallback, std::vector<uint8_t>{0xB8, 0x01, 0, 0, 0, 0xC3});  // mov eax, 1; ret
  cpu.TrustCode(kOutside, kOutside + 0x1000);  // as the machine trusts the firmware
  CpuStop stop = Run(main);
  ASSERT_EQ(stop.kind, StopKind::Returned) << stop.message;
  EXPECT_EQ(stop.rax, 1u);
  EXPECT_EQ(cpu.Instructions(), 4u);
  EXPECT_EQ(cpu.Figures().blockHookCalls, 2u);
  ASSERT_EQ(client.accesses.size(), 1u);
  EXPECT_EQ(client.retiredAt, std::vector<uint64_t>{2});
  EXPECT_GE(client.accesses[0].rip, kOutside);
  EXPECT_LE(client.accesses[0].rip, outAt);
  EXPECT_EQ(cpu.StackDepth(), 0x200u + 8);
}

TEST_F(CpuTest, EachAccessInsideOneBlockSeesTheInstructionsBeforeIt) {
  const std::vector<uint8_t> code = {
      0x90, 0x90,                                // nop; nop
      0xE4, 0x71,                                // +2  in al, 0x71
      0x48, 0xBB, 0x10, 0, 0, 0x80, 0, 0, 0, 0,  // +4  mov rbx, 0x80000010
      0x83, 0x0B, 0x01,                          // +14 or dword [rbx], 1
      0xE6, 0x80,                                // +17 out 0x80, al
      0x48, 0x31, 0xC0,                          // xor rax, rax
      0xC3,
  };
  CpuStop stop = Run(code);
  ASSERT_EQ(stop.kind, StopKind::Returned) << stop.message;
  ASSERT_EQ(client.accesses.size(), 4u);
  EXPECT_EQ(client.accesses[0], (Access{true, false, 0x71, 1, 0x5A, kCode + 2}));
  EXPECT_EQ(client.accesses[1], (Access{false, false, 0x80000010, 4, 0x12345678, kCode + 14}));
  EXPECT_EQ(client.accesses[2], (Access{false, true, 0x80000010, 4, 0x12345679, kCode + 14}));
  EXPECT_EQ(client.accesses[3], (Access{true, true, 0x80, 1, 0x5A, kCode + 17}));
  EXPECT_EQ(client.retiredAt, (std::vector<uint64_t>{3, 5, 5, 6}));
  EXPECT_EQ(cpu.Instructions(), 8u);
  EXPECT_EQ(client.retired, 8u);
}

// A restored processor runs the guest as it was at the snapshot: RAM put
// back, and code the guest rewrote translated again from the restored
// bytes rather than run as the last run left it.
TEST_F(CpuTest, RestoreRunsTheSnapshotAgainEvenAfterTheGuestRewroteItsCode) {
  const std::vector<uint8_t> code = {
      0xE8, 0x14, 0,    0, 0,              // call F (F returns 1)
      0x89, 0xC3,                          // mov ebx, eax
      0xC6, 0x05, 0x0C, 0, 0, 0,    0x02,  // mov byte [F + 1], 2: F now returns 2
      0xE8, 0x06, 0,    0, 0,              // call F
      0xC1, 0xE3, 0x04,                    // shl ebx, 4
      0x01, 0xD8,                          // add eax, ebx
      0xC3,                                // ret
      0xB8, 0x01, 0,    0, 0, 0xC3,        // F: mov eax, 1; ret
  };
  cpu.Write(kCode, code);
  cpu.Snapshot();
  for (int run = 0; run < 3; ++run) {
    CpuStop stop = Enter(1000);
    ASSERT_EQ(stop.kind, StopKind::Returned) << stop.message;
    EXPECT_EQ(stop.rax, 0x12u) << "run " << run;
    EXPECT_EQ(cpu.Instructions(), 11u);
    EXPECT_EQ(cpu.Load<uint8_t>(kCode + 26), 2u);
    cpu.Restore();
    EXPECT_EQ(cpu.Load<uint8_t>(kCode + 26), 1u);
  }
}

struct FaultCase {
  const char* name;
  std::vector<uint8_t> code;
  const char* message;
  uint64_t instruction;
};

class CpuFaultTest : public CpuTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(CpuFaultTest, EndsTheRunNamingTheInstruction) {
  CpuStop stop = Run(GetParam().code);
  EXPECT_EQ(stop.kind, StopKind::Fault);
  EXPECT_THAT(stop.message, HasSubstr(GetParam().message));
  EXPECT_THAT(stop.message, HasSubstr("at instruction " + HexAddress(GetParam().instruction)));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CpuFaultTest,
    ::testing::Values(
        FaultCase{"NullRead", {0x90, 0x48, 0x8B, 0x04, 0x25, 0, 0, 0, 0}, "read of unmapped address 0x0", kCode + 1},
        FaultCase{"WildWrite", {0x48, 0x89, 0x04, 0x25, 0, 0, 0, 0x50}, "write to unmapped address 0x50000000", kCode},
        FaultCase{"JumpToNowhere",
                  {0x48, 0xC7, 0xC0, 0, 0, 0, 0x50, 0xFF, 0xE0},
                  "instruction fetch from unmapped address 0x50000000",
                  0x50000000},
        FaultCase{"InvalidOpcode", {0x90, 0x0F, 0x0B}, "invalid", kCode + 1},
        FaultCase{"DivideByZero", {0x31, 0xC9, 0xF7, 0xF1}, "divide error", kCode + 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CpuTest, ExhaustedBudgetIsAHangAtTheLoopingInstruction) {
  CpuStop stop = Run({0x90, 0xEB, 0xFE}, 1000);  // nop; jmp $
  EXPECT_EQ(stop.kind, StopKind::Hang);
  EXPECT_THAT(stop.message, HasSubstr("instruction budget of 1000 exhausted at instruction 0x10001"));
  EXPECT_EQ(cpu.Instructions(), 1001u);
}

TEST_F(CpuTest, AClientCanEndTheRunWithItsOwnMessage) {
  client.stopWith = "signal port written twice";
  CpuStop stop = Run({0xE6, 0x80, 0xEB, 0x00, 0xE4, 0x71, 0xC3});  // out 0x80, al; jmp $+2; in al, 0x71; ret
  EXPECT_EQ(stop.kind, StopKind::Fault);
  EXPECT_EQ(stop.message, "signal port written twice");
  EXPECT_TRUE(client.accesses.empty());  // no later block ran
}

TEST_F(CpuTest, GuestMemoryOutsideRamIsAnError) {
  std::vector<uint8_t> buffer(16);
  EXPECT_THROW(cpu.Read(0x50000000, buffer), GuestMemoryError);
  EXPECT_THROW(cpu.Write(0x0, buffer), GuestMemoryError);
  cpu.Store<uint64_t>(0x3000, 0x1122334455667788);
  EXPECT_EQ(cpu.Load<uint32_t>(0x3004), 0x11223344u);
}

}  // namespace
// The debug interface: a breakpoint and a write watchpoint as hooks (the
// code bytes stay as they are), the watchpoint reported after the
// instruction that wrote, the guest's own int3 as a stop after it, and a
// step from there running exactly one instruction.
class ScriptedDebugger : public CpuDebugger {
 public:
  struct Seen {
    DebugStop::Kind kind;
    uint64_t address;
    uint64_t rip;
    uint8_t data;
    uint8_t codeByte;
    bool operator==(const Seen&) const = default;
  };
  ScriptedDebugger(Cpu& cpu, std::vector<bool> steps) : cpu_(cpu), steps_(std::move(steps)) {}
  void Stopped(const DebugStop& stop) override {
    seen.push_back({stop.kind, stop.address, cpu_.ReadRegister(CpuRegister::Rip), cpu_.Load<uint8_t>(0x8000),
                    cpu_.Load<uint8_t>(kCode)});
    cpu_.SetSingleStep(seen.size() <= steps_.size() && steps_[seen.size() - 1]);
  }
  bool StopRequested() override { return false; }
  std::vector<Seen> seen;

 private:
  Cpu& cpu_;
  std::vector<bool> steps_;
};

TEST_F(CpuTest, DebugStopsComeFromHooksAtTheRightInstruction) {
  const std::vector<uint8_t> code = {
      0xC6, 0x04, 0x25, 0x00, 0x80, 0, 0, 0x01,  // mov byte [0x8000], 1
      0xCC,                                      // int3
      0x8A, 0x04, 0x25, 0x00, 0x80, 0, 0,        // mov al, [0x8000]
      0xC3,                                      // ret
  };
  ScriptedDebugger debugger(cpu, {false, false, true, false});
  cpu.AttachDebugger(&debugger);
  cpu.InsertBreakpoint(kCode);
  cpu.InsertWatchpoint(0x8000, 1, WatchKind::Write);
  CpuStop stop = Run(code);
  ASSERT_EQ(stop.kind, StopKind::Returned) << stop.message;
  using S = ScriptedDebugger::Seen;
  EXPECT_EQ(debugger.seen, (std::vector<S>{
                               {DebugStop::Breakpoint, kCode, kCode, 0, 0xC6},
                               {DebugStop::Watchpoint, 0x8000, kCode + 8, 1, 0xC6},
                               {DebugStop::Trap, kCode + 9, kCode + 9, 1, 0xC6},
                               {DebugStop::Step, kCode + 16, kCode + 16, 1, 0xC6},
                           }));
  EXPECT_EQ(client.breakpoints, std::vector<uint64_t>{kCode + 8});  // the machine still records the int3
  EXPECT_EQ(stop.rax & 0xFF, 1u);
}

TEST_F(CpuTest, BreakpointsAreCountedAndRamIsKnown) {
  cpu.InsertBreakpoint(kCode);
  cpu.InsertBreakpoint(kCode);
  EXPECT_TRUE(cpu.RemoveBreakpoint(kCode));
  EXPECT_TRUE(cpu.RemoveBreakpoint(kCode));
  EXPECT_FALSE(cpu.RemoveBreakpoint(kCode));
  cpu.InsertWatchpoint(0x8000, 4, WatchKind::Access);
  EXPECT_FALSE(cpu.RemoveWatchpoint(0x8000, 4, WatchKind::Read));
  EXPECT_TRUE(cpu.RemoveWatchpoint(0x8000, 4, WatchKind::Access));
  EXPECT_TRUE(cpu.IsRam(0x1000, kStackTop - 0x1000));
  EXPECT_FALSE(cpu.IsRam(0x1000, kStackTop - 0x1000 + 1));
  EXPECT_FALSE(cpu.IsRam(0x80000000, 4));  // a device address
}

}  // namespace qv::emu
