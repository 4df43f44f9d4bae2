/*
 * Converts between raw bytes and packets in both directions. PacketReader takes one byte at a time
 * and keeps its place between calls, so a packet may arrive in pieces; ReadPackets runs a fresh
 * reader over a whole buffer, and FramePacket builds the outgoing form. Both directions sum the
 * bytes as they travel, escapes included, not the unescaped payload.
 */
#include <Gdb/Packet.h>

#include <Text/HexText.h>

namespace qv::emu::gdb {

std::optional<PacketEvent> PacketReader::Feed(uint8_t byte) {
  switch (state_) {
    case State::Idle:
      if (byte == '$') {
        state_ = State::Data;
        payload_.clear();
        overlong_ = false;
        sum_ = 0;
      } else if (byte == 0x03) {
        return PacketEvent{PacketEvent::Interrupt, {}};
      } else if (byte == '+') {
        return PacketEvent{PacketEvent::Ack, {}};
      } else if (byte == '-') {
        return PacketEvent{PacketEvent::Nack, {}};
      }
      return std::nullopt;  // noise between packets
    case State::Data:
    case State::Escape:
      // Right after '}' a '#' is data, so it ends the payload just in the Data state.
      if (byte == '#' && state_ == State::Data) {
        state_ = State::Check1;
        return std::nullopt;
      }
      if (byte == '$') {  // a new packet starts: the unfinished one is lost
        payload_.clear();
        overlong_ = false;
        sum_ = 0;
        state_ = State::Data;
        return std::nullopt;
      }
      sum_ = static_cast<uint8_t>(sum_ + byte);
      if (state_ == State::Data && byte == '}') {
        state_ = State::Escape;
        return std::nullopt;
      }
      // Bytes past the limit are dropped but still read up to the checksum, so the reader stays in
      // step and reports one Overlong.
      if (payload_.size() >= kMaxPacketSize) {
        overlong_ = true;
      } else {
        payload_.push_back(static_cast<char>(state_ == State::Escape ? byte ^ 0x20 : byte));
      }
      state_ = State::Data;
      return std::nullopt;
    case State::Check1: {
      int d = HexDigitValue(static_cast<char>(byte));
      // A bad digit is remembered, not reported yet, so that the second digit is consumed too.
      checkBad_ = d < 0;
      check_ = static_cast<uint8_t>((d < 0 ? 0 : d) << 4);
      state_ = State::Check2;
      return std::nullopt;
    }
    case State::Check2: {
      int d = HexDigitValue(static_cast<char>(byte));
      state_ = State::Idle;
      if (overlong_) {
        return PacketEvent{PacketEvent::Overlong, {}};
      }
      // For "$OK#9a" the sum is 0x4f + 0x4b = 0x9a, and the digits give 0x90 | 0x0a, the same.
      if (checkBad_ || d < 0 || static_cast<uint8_t>(check_ | d) != sum_) {
        return PacketEvent{PacketEvent::BadChecksum, {}};
      }
      return PacketEvent{PacketEvent::Packet, std::move(payload_)};
    }
  }
  return std::nullopt;
}

std::vector<PacketEvent> ReadPackets(std::span<const uint8_t> bytes) {
  PacketReader reader;
  std::vector<PacketEvent> events;
  for (uint8_t b : bytes) {
    if (auto e = reader.Feed(b)) {
      events.push_back(std::move(*e));
    }
  }
  return events;
}

std::string FramePacket(std::string_view payload) {
  std::string out = "$";
  uint8_t sum = 0;
  auto put = [&](char c) {
    out.push_back(c);
    sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  };
  for (char c : payload) {
    // '*' marks run-length encoding in replies, so a literal one goes out as 0x7d 0x0a, which adds
    // 0x87 to the sum.
    if (c == '$' || c == '#' || c == '}' || c == '*') {
      put('}');
      put(static_cast<char>(c ^ 0x20));
    } else {
      put(c);
    }
  }
  out.push_back('#');
  out += HexBytes(std::span<const uint8_t>(&sum, 1), HexCase::kLower);
  return out;
}

}  // namespace qv::emu::gdb
