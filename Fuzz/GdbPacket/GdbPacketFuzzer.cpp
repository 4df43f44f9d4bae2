// The gdb stub's packet reader and commands over arbitrary bytes from the
// socket.
//
// Input: the byte stream gdb would send. Every packet the reader accepts
// must frame and read back to itself; each one then goes through the
// stub's command handler against a target with 256 bytes of RAM, which
// must reply without touching anything outside that RAM (ASan) and without
// an unbounded reply.
#include <Gdb/Packet.h>
#include <Gdb/Stub.h>

#include "Fuzz/Support/Finding.h"

#include <array>
#include <cstring>

namespace {

using namespace qv::emu;
using namespace qv::emu::gdb;

constexpr uint64_t kRamBase = 0x1000;

class SmallTarget final : public DebugTarget {
 public:
  uint64_t ReadRegister(CpuRegister r) override { return regs_[static_cast<unsigned>(r)]; }
  void WriteRegister(CpuRegister r, uint64_t v) override { regs_[static_cast<unsigned>(r)] = v; }
  bool ReadMemory(uint64_t a, std::span<uint8_t> out) override {
    if (!InRam(a, out.size())) return false;
    if (!out.empty()) std::memcpy(out.data(), &ram_[a - kRamBase], out.size());
    return true;
  }
  bool WriteMemory(uint64_t a, std::span<const uint8_t> in) override {
    if (!InRam(a, in.size())) return false;
    if (!in.empty()) std::memcpy(&ram_[a - kRamBase], in.data(), in.size());
    return true;
  }
  void InsertBreakpoint(uint64_t) override {}
  bool RemoveBreakpoint(uint64_t) override { return true; }
  void InsertWatchpoint(uint64_t, uint64_t, WatchKind) override {}
  bool RemoveWatchpoint(uint64_t, uint64_t, WatchKind) override { return true; }
  uint64_t LoadOffset() override { return 0; }
  std::string Monitor(std::string_view c) override { return c == "uart" ? "text\n" : ""; }

 private:
  static bool InRam(uint64_t a, uint64_t n) {
    return a >= kRamBase && a - kRamBase <= 0x100 && n <= 0x100 - (a - kRamBase);
  }
  std::array<uint64_t, kCpuRegisterCount> regs_{};
  std::array<uint8_t, 0x100> ram_{};
};

class NullTransport final : public Transport {
 public:
  std::optional<uint8_t> Receive() override { return std::nullopt; }
  bool Readable() override { return false; }
  void Send(std::string_view bytes) override { sent += bytes.size(); }
  size_t sent = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SmallTarget target;
  NullTransport transport;
  Stub stub(target, transport);
  for (const PacketEvent& event : ReadPackets({data, size})) {
    if (event.kind != PacketEvent::Packet) continue;
    FUZZ_CHECK(event.payload.size() <= kMaxPacketSize, "payload of %zu bytes", event.payload.size());
    std::string framed = FramePacket(event.payload);
    auto again = ReadPackets({reinterpret_cast<const uint8_t*>(framed.data()), framed.size()});
    FUZZ_CHECK(again.size() == 1 && again[0].kind == PacketEvent::Packet && again[0].payload == event.payload,
               "a packet of %zu bytes does not read back from its own frame", event.payload.size());
    Resume resume = Resume::Continue;
    std::optional<std::string> reply = stub.Handle(event.payload, resume);
    FUZZ_CHECK(!reply || reply->size() <= kMaxPacketSize, "reply of %zu bytes", reply->size());
  }
  return 0;
}
