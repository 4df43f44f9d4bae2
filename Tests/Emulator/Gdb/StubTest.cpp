// The stub's commands against a small fake target: what gdb needs to
// debug, and the error or empty replies that bad packets get.
#include <Gdb/Registers.h>
#include <Gdb/Stub.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>

namespace qv::emu::gdb {
namespace {

// Drives a Stub between two fakes: a target that keeps registers, memory and breakpoints in plain
// members, and a transport that reads from a queue and collects what is sent. Most tests hand one
// bare packet to the stub through Reply and then look at the answer and the target. The tests of
// Serve and InterruptRequested go through the transport instead, with framing and
// acknowledgements. The fixture builds all three objects anew for each test, so registers and RAM
// start at zero.
constexpr uint64_t kRamBase = 0x1000;

class FakeTarget final : public DebugTarget {
 public:
  std::array<uint64_t, kCpuRegisterCount> regs{};
  std::array<uint8_t, 0x100> ram{};
  std::vector<uint64_t> breakpoints;
  std::vector<std::tuple<uint64_t, uint64_t, WatchKind>> watches;

  uint64_t ReadRegister(CpuRegister r) override { return regs[static_cast<unsigned>(r)]; }
  void WriteRegister(CpuRegister r, uint64_t v) override { regs[static_cast<unsigned>(r)] = v; }
  bool ReadMemory(uint64_t a, std::span<uint8_t> out) override {
    if (!InRam(a, out.size())) return false;
    // An empty range may start right at the end of RAM, where ram has no element to take the
    // address of, so nothing is indexed for it.
    if (!out.empty()) std::memcpy(out.data(), &ram[a - kRamBase], out.size());
    return true;
  }
  bool WriteMemory(uint64_t a, std::span<const uint8_t> in) override {
    if (!InRam(a, in.size())) return false;
    if (!in.empty()) std::memcpy(&ram[a - kRamBase], in.data(), in.size());
    return true;
  }
  void InsertBreakpoint(uint64_t a) override { breakpoints.push_back(a); }
  // Removes every entry for the address and is false if there was none, which the stub turns into
  // E16 for a z packet.
  bool RemoveBreakpoint(uint64_t a) override { return std::erase(breakpoints, a) > 0; }
  void InsertWatchpoint(uint64_t a, uint64_t l, WatchKind k) override { watches.emplace_back(a, l, k); }
  bool RemoveWatchpoint(uint64_t a, uint64_t l, WatchKind k) override {
    return std::erase(watches, std::make_tuple(a, l, k)) > 0;
  }
  uint64_t LoadOffset() override { return 0xFFFFFFFEC0400000; }  // 0x400000 - 0x140000000
  std::string Monitor(std::string_view c) override { return c == "uart" ? "text\n" : ""; }

 private:
  // Compares offsets and never forms a + n, which could wrap. For a = 0x10F0 and n = 0x20 the
  // offset is 0xF0, only 0x10 bytes are left, and the range is refused; for a = 0xFFFFFFFFFFFFFFFF
  // the offset alone is already too large.
  static bool InRam(uint64_t a, uint64_t n) {
    return a >= kRamBase && a - kRamBase <= 0x100 && n <= 0x100 - (a - kRamBase);
  }
};

class ScriptedTransport final : public Transport {
 public:
  std::deque<uint8_t> in;
  std::string out;
  void Feed(const std::string& bytes) { in.insert(in.end(), bytes.begin(), bytes.end()); }
  // An empty queue reads as a closed connection, so a script for Serve needs a packet that resumes
  // at its end, or Serve gives Detach.
  std::optional<uint8_t> Receive() override {
    if (in.empty()) return std::nullopt;
    uint8_t b = in.front();
    in.pop_front();
    return b;
  }
  bool Readable() override { return !in.empty(); }
  void Send(std::string_view bytes) override { out.append(bytes); }
};

class GdbStubTest : public ::testing::Test {
 protected:
  FakeTarget target;
  ScriptedTransport transport;
  // Declared after target and transport because members are built in order and the stub is given
  // both.
  Stub stub{target, transport};

  // Calls Handle directly, without checksum or '+'. A packet that resumes the guest has no reply
  // text and shows up as "<resumes>"; the kind of resume is dropped here and checked through
  // Serve.
  std::string Reply(const std::string& packet) {
    Resume resume = Resume::Continue;
    auto reply = stub.Handle(packet, resume);
    return reply ? *reply : "<resumes>";
  }
};

TEST_F(GdbStubTest, RegistersRoundTripInGdbOrder) {
  target.regs[static_cast<unsigned>(CpuRegister::Rax)] = 0x1122334455667788;
  target.regs[static_cast<unsigned>(CpuRegister::Rip)] = 0x400BF0;
  std::string g = Reply("g");
  EXPECT_EQ(g.substr(0, 16), "8877665544332211");        // little-endian
  // Registers 0 to 15 take 16 hex digits each, so register 16 starts at digit 256. The number in a
  // p packet is hex as well: p10 is this same register, and p20 is register 32, which is only 4
  // bytes wide.
  EXPECT_EQ(g.substr(16 * 16, 16), "f00b400000000000");  // register 16 is rip
  EXPECT_EQ(Reply("p10"), "f00b400000000000");
  EXPECT_EQ(Reply("p20"), "7f030000");  // fctrl's reset value
  // The value is in target byte order: the bytes 00 10 40 make 0x401000.
  EXPECT_EQ(Reply("P10=0010400000000000"), "OK");
  EXPECT_EQ(target.regs[static_cast<unsigned>(CpuRegister::Rip)], 0x401000u);
  // 'G' writes every register back; here the same block with rax changed.
  std::string block = "0100000000000000" + g.substr(16);
  // The block was read before P10 changed rip, so it carries the earlier rip, 0x400BF0, along with
  // the new rax.
  EXPECT_EQ(Reply("G" + block), "OK");
  EXPECT_EQ(target.regs[static_cast<unsigned>(CpuRegister::Rax)], 1u);
}

TEST_F(GdbStubTest, MemoryReadsAndWritesInHexAndBinary) {
  EXPECT_EQ(Reply("M1000,3:a1b2c3"), "OK");
  // The fourth byte was not written and is still zero.
  EXPECT_EQ(Reply("m1000,4"), "a1b2c300");
  // The explicit length of 10 keeps the zero byte at the end: 8 characters up to the colon and 2
  // of data. 0x7D is the escape character itself and must be stored as it is, at 0x1004 - 0x1000 =
  // 4.
  EXPECT_EQ(Reply(std::string("X1004,2:\x7d\x00", 10)), "OK");  // already unescaped by the reader
  EXPECT_EQ(target.ram[4], 0x7D);
  EXPECT_EQ(Reply("X1000,0:"), "OK");  // gdb's probe for X support
}

TEST_F(GdbStubTest, BadPacketsGetErrorsOrEmptyReplies) {
  struct Case {
    const char* packet;
    const char* reply;
  };
  // E0e answers a well-formed request for memory the target does not have. E16 answers a packet
  // with bad or missing fields, or one the stub or target turns down. An empty reply tells gdb
  // that the command is not supported.
  const Case cases[] = {
      {"m0,4", "E0e"},                 // below guest RAM
      {"m10f0,20", "E0e"},             // runs past the end of RAM
      {"mffffffffffffffff,2", "E0e"},  // wraps around
      {"M1000,2:zz00", "E16"},         // bad hex
      {"M1000,3:0011", "E16"},         // length disagrees with the data
      {"m1000", "E16"},                // no length
      {"m1000,100000", "E16"},         // more than a reply can carry
      {"p999", "E16"},                 // no such register
      {"Pzz=00", "E16"},
      {"P10=0011", "E16"},          // wrong width for rip
      {"G00", "E16"},               // short register block
      {"Z2,1000,0", "E16"},         // empty watch range
      {"Z9,1000,1", ""},            // unknown breakpoint type
      {"z0,2000,1", "E16"},         // removing what was never inserted
      {"cxyz", "E16"},              // bad resume address
      {"vCont;r1000,2000", "E16"},  // range stepping was not offered
      {"qRcmd,7", "E16"},           // odd hex
      {"qXfer:features:read:other.xml:0,10", "E16"},
      {"!", ""},  // unknown command
      {"vFile:open:x", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Reply(c.packet), c.reply) << c.packet;
  }
}

TEST_F(GdbStubTest, BreakpointsAndWatchpointsGoToTheTargetNotMemory) {
  EXPECT_EQ(Reply("Z0,400e74,1"), "OK");
  EXPECT_EQ(Reply("Z1,400e80,1;X1,0"), "OK");  // conditions are gdb's
  // Z0 and Z1 end up in one list, in the order they were sent.
  EXPECT_EQ(target.breakpoints, (std::vector<uint64_t>{0x400E74, 0x400E80}));
  EXPECT_EQ(Reply("z0,400e74,1"), "OK");
  EXPECT_EQ(Reply("Z2,1009,1"), "OK");
  EXPECT_EQ(Reply("Z3,1000,8"), "OK");
  EXPECT_EQ(Reply("Z4,1000,4"), "OK");
  ASSERT_EQ(target.watches.size(), 3u);
  EXPECT_EQ(std::get<2>(target.watches[1]), WatchKind::Read);
  EXPECT_EQ(std::get<2>(target.watches[2]), WatchKind::Access);
  // RAM is still all zero, so no breakpoint instruction was patched into it.
  EXPECT_EQ(target.ram, (std::array<uint8_t, 0x100>{}));
}

TEST_F(GdbStubTest, QueriesGdbNeedsToPlaceSymbols) {
  EXPECT_NE(Reply("qSupported:multiprocess+;swbreak+").find("qXfer:features:read+"), std::string::npos);
  EXPECT_EQ(Reply("qOffsets"), "Text=fffffffec0400000;Data=fffffffec0400000;Bss=fffffffec0400000");
  // The description arrives in pieces that add up to the whole.
  std::string xml;
  // A piece starts with 'm' if more follows or 'l' if it is the last. That letter is not part of
  // the text, so the offset grows by one less than the reply's length. The check for an empty
  // reply comes first because substr(1) would throw on one.
  for (size_t offset = 0;;) {
    std::string part = Reply("qXfer:features:read:target.xml:" + HexNumber(offset) + ",100");
    ASSERT_FALSE(part.empty());
    xml += part.substr(1);
    offset += part.size() - 1;
    if (part[0] == 'l') break;
    ASSERT_EQ(part[0], 'm');
  }
  EXPECT_EQ(xml, TargetXml());
  EXPECT_NE(xml.find("<reg name=\"rip\" bitsize=\"64\" type=\"code_ptr\" regnum=\"16\"/>"), std::string::npos);
}

TEST_F(GdbStubTest, StopRepliesNameTheReason) {
  struct Case {
    DebugStop stop;
    const char* reply;
  };
  const Case cases[] = {
      {{DebugStop::Breakpoint, 0x400E74}, "T05swbreak:;"},
      {{DebugStop::Watchpoint, 0x1009, WatchKind::Write}, "T05watch:1009;"},
      {{DebugStop::Watchpoint, 0x1009, WatchKind::Read}, "T05rwatch:1009;"},
      {{DebugStop::Watchpoint, 0x1009, WatchKind::Access}, "T05awatch:1009;"},
      {{DebugStop::Trap, 0x401258}, "T05"},
      {{DebugStop::Step, 0x401258}, "T05"},
      {{DebugStop::Interrupt, 0x401300}, "T02"},
  };
  for (const Case& c : cases) {
    transport.out.clear();
    transport.Feed(FramePacket("c"));
    // With true the stop is reported before anything is read, so the reply comes first in the
    // output. The '+' after it acknowledges the c packet, which gets no other answer.
    EXPECT_EQ(stub.Serve(c.stop, true), Resume::Continue);
    EXPECT_EQ(transport.out, FramePacket(c.reply) + "+") << c.reply;
  }
}

TEST_F(GdbStubTest, ServeAnswersEachPacketUntilOneResumes) {
  transport.Feed("+" + FramePacket("?") + "$g#00" + "\x03" + FramePacket("qRcmd,75617274") +
                 FramePacket("vCont;s:1;c"));
  // With false nothing is sent until gdb asks with '?'. The bad checksum then gets '-', and the
  // interrupt byte gets nothing since the guest is already stopped. The monitor command 75617274
  // is "uart"; its text goes out in an O packet before the OK. Of the two vCont actions the first
  // decides, which gives Step.
  EXPECT_EQ(stub.Serve(DebugStop{DebugStop::Breakpoint, 0}, false), Resume::Step);
  std::string expected = "+" + FramePacket("T05swbreak:;") + "-" + "+" + FramePacket("O" + std::string("746578740a")) +
                         FramePacket("OK") + "+";
  EXPECT_EQ(transport.out, expected);
  EXPECT_TRUE(transport.in.empty());
}

TEST_F(GdbStubTest, DetachKillAndAClosedConnection) {
  transport.Feed(FramePacket("D"));
  EXPECT_EQ(stub.Serve(DebugStop{}, false), Resume::Detach);
  EXPECT_EQ(transport.out, "+" + FramePacket("OK"));
  transport.Feed(FramePacket("k"));
  EXPECT_EQ(stub.Serve(DebugStop{}, false), Resume::Kill);
  // The queue has been empty since the k packet, so this call ends at its first read.
  EXPECT_EQ(stub.Serve(DebugStop{}, false), Resume::Detach);  // nothing more to read: gdb has gone
}

TEST_F(GdbStubTest, InterruptWhileRunning) {
  EXPECT_FALSE(stub.InterruptRequested());
  // The acknowledgement in front must not hide the interrupt byte from a single call.
  transport.Feed("+\x03");
  EXPECT_TRUE(stub.InterruptRequested());
}

}  // namespace
}  // namespace qv::emu::gdb
