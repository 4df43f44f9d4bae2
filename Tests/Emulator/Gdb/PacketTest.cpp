// Framing as gdb sends it: checksums, escapes, acknowledgements, interrupts
// and what a broken or hostile byte stream turns into.
#include <Gdb/Packet.h>

#include <gtest/gtest.h>

#include <string>

namespace qv::emu::gdb {
namespace {

// Turns byte strings into event lists through ReadPackets and checks what each list holds. A
// string is passed on as its bytes and its length, so a zero byte inside it counts. FramePacket
// supplies the well-formed input, while broken frames are written out by hand. The last test
// checks the hex parsers on their own, which give an empty result for bad text.
std::vector<PacketEvent> Read(const std::string& bytes) {
  return ReadPackets({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

TEST(GdbPacket, FramesReadBackUnchanged) {
  // Every byte that needs an escape, and a binary zero.
  const std::string payloads[] = {"", "g", "qSupported:swbreak+", std::string("X1,4:$#}*\0", 10)};
  // The '+' in front must give an event of its own, so a payload yields two events, even the empty
  // one.
  for (const std::string& payload : payloads) {
    auto events = Read("+" + FramePacket(payload));
    ASSERT_EQ(events.size(), 2u) << payload;
    EXPECT_EQ(events[0].kind, PacketEvent::Ack);
    EXPECT_EQ(events[1].kind, PacketEvent::Packet);
    EXPECT_EQ(events[1].payload, payload);
  }
  EXPECT_EQ(FramePacket("OK"), "$OK#9a");  // GDB manual, E.1: 'O'+'K' = 0x9A
}

TEST(GdbPacket, BrokenFramesAreRefusedNotCrashed) {
  struct Case {
    const char* name;
    std::string bytes;
    PacketEvent::Kind kind;
  };
  const Case cases[] = {
      {"wrong checksum", "$g#68", PacketEvent::BadChecksum},
      {"checksum not hex", "$g#zz", PacketEvent::BadChecksum},
      {"upper-case checksum is hex too", "$OK#9A", PacketEvent::Packet},
      {"interrupt between packets", "\x03", PacketEvent::Interrupt},
      {"nack", "-", PacketEvent::Nack},
      {"overlong", "$" + std::string(kMaxPacketSize + 1, 'a') + "#00", PacketEvent::Overlong},
  };
  // One event a case: $g#68 is refused because 'g' is 0x67, and the tail of the overlong packet,
  // #00 included, adds no second event.
  for (const Case& c : cases) {
    auto events = Read(c.bytes);
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].kind, c.kind) << c.name;
  }
}

TEST(GdbPacket, ARestartedPacketDropsTheUnfinishedOne) {
  // The second '$' starts afresh, so 0x67 has to cover 'g' alone; the bytes after the checksum
  // give no event.
  auto events = Read("$m10,4$g#67noise");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, "g");
}

}  // namespace
}  // namespace qv::emu::gdb
